// Frame cost on the real GL path (build the command list, execute it, glFinish) at the start
// view and at the widest view, with and without the column reduction, against the 50 ms tick;
// and what each part of a frame costs in CPU time of all threads (a software renderer's own
// threads included), the viewer's cost per frame drawn apart from presenting it.
//
// `render_bench --cube TURN FRAMES [bare]` draws only FRAMES frames of the attitude cube at turn
// TURN (0 to 3) and exits: run under callgrind for two frame counts, the difference of the
// instruction counts is the cost of that many frames, deterministic on a busy machine; `bare`
// leaves the cube's letters out, so that the difference to the run with them is the letters'.
// `render_bench --frame FRAMES` draws FRAMES whole frames as the viewer draws them (the traces as
// the ring's image) in the start view of a full ring, for instruction counts in the same way;
// `render_bench --frame FRAMES sim` does so with the history the simulator's stream leaves after
// 215 s of ticks, as the viewer streaming from it holds it.
// Count with a warm shader cache (run the same command once before): software GL compiles each
// shader it has not seen and keeps it in a cache on disk, and a compile in one of the two runs
// alone, hundreds of millions of instructions, would count as frames.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "render/dial_picture.h"
#include "render/gl_backend.h"
#include "render/gl_resources.h"
#include "render/scene.h"
#include "render/trace_ring.h"
#include "sim/stream_builder.h"

namespace {

using tolvane::render::SceneInput;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1028, kHeight = 441;  // the drawing box at the window's design size
constexpr double kTickMs = 50.0;
constexpr int kWarmUpFrames = 5;
constexpr int kFrames = 40;
constexpr int kWidestTimeScale = 572;  // 84 x 572 = 48048 rows: the whole ring

/// A full ring: slow swings of every group with sensor noise, as the module sends them.
std::unique_ptr<tolvane::decode::SampleHistory> FullHistory() {
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  std::uint32_t seed = 7;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int row = 0; row < tolvane::decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      const double t = row / (900.0 + 150 * g);
      history->histX(g, row) = 4000 * std::sin(t) + 300 * noise();
      history->histY(g, row) = 2500 * std::cos(1.7 * t) + 600 * noise();
      history->histZ(g, row) = -3000 + 1500 * std::sin(0.3 * t) + 150 * noise();
    }
  }
  history->sampleIndex = tolvane::decode::SampleHistory::kRingRows - 1;
  return history;
}

/// The history of 215 s of the simulator's stream read a tick (50 ms) at a time.
std::unique_ptr<tolvane::decode::SampleHistory> SimulatorHistory() {
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  tolvane::decode::Readouts readouts('.');
  tolvane::decode::Receiver receiver(*history, readouts);
  tolvane::sim::StreamBuilder builder;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t tick = 1; tick <= 215 * 20; ++tick) {
    bytes.clear();
    builder.AppendUntil(tick * 0.05, bytes);
    receiver.Receive(bytes, tick * 50);
    receiver.MarkDrawn(tick * 50);
  }
  return history;
}

SceneInput AllTraces(const tolvane::decode::SampleHistory* history, int timeScale, bool reduce) {
  SceneInput in;
  in.history = history;
  in.width = kWidth;
  in.height = kHeight;
  in.view.timeScale = timeScale;
  in.reduceColumns = reduce;
  for (int g = 0; g < 4; ++g) {
    in.groupShown[g] = true;
    for (int a = 0; a < 3; ++a) {
      in.axisShown[g][a] = true;
      in.axisColour[g][a] = (60 + 60 * g) | ((80 + 80 * a) << 8) | (0x40 << 16);
    }
  }
  return in;
}

struct Timing {
  double medianMs = 0, meanMs = 0, buildMs = 0;
  std::size_t vertices = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// CPU time of the whole process so far, all threads, in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

/// Mean CPU milliseconds (all threads) of one frame of `in`, or of a bare clear when `in` is
/// null.
double CpuPerFrame(const SceneInput* in, const tolvane::render::GLResources& resources,
                   tolvane::render::DrawList& list) {
  double start = 0;
  for (int k = 0; k < kWarmUpFrames + kFrames; ++k) {
    if (k == kWarmUpFrames) start = ProcessCpuMs();
    if (in) {
      tolvane::render::DrawGLScene(*in, list);
    } else {
      list.Clear();
      list.commands.push_back({.kind = tolvane::render::CommandKind::Clear});
    }
    tolvane::render::ExecuteCommands(list, resources);
    glFinish();
  }
  return (ProcessCpuMs() - start) / kFrames;
}

Timing Measure(const SceneInput& in, const tolvane::render::GLResources& resources,
               tolvane::render::DrawList& list) {
  std::vector<double> frames, builds;
  for (int k = 0; k < kWarmUpFrames + kFrames; ++k) {
    const auto start = Clock::now();
    tolvane::render::DrawGLScene(in, list);
    const auto built = Clock::now();
    tolvane::render::ExecuteCommands(list, resources);
    glFinish();
    const auto done = Clock::now();
    if (k < kWarmUpFrames) continue;
    frames.push_back(Ms(done - start));
    builds.push_back(Ms(built - start));
  }
  Timing t;
  std::sort(frames.begin(), frames.end());
  std::sort(builds.begin(), builds.end());
  t.medianMs = frames[frames.size() / 2];
  for (double f : frames) t.meanMs += f / static_cast<double>(frames.size());
  t.buildMs = builds[builds.size() / 2];
  t.vertices = list.vertices.size();
  return t;
}

/// Turns of the cube for the letters' count: the start view, two oblique ones and one edge-on.
constexpr double kCubeTurns[][3] = {{0, 0, 0}, {45, 45, 0}, {-45, 135, 30}, {0, 90.5, 0}};

/// The frame of the cube alone at `turn` (degrees about the readouts' three axes).
SceneInput CubeScene(const double (&turn)[3]) {
  SceneInput in;
  in.width = kWidth;
  in.height = kHeight;
  for (int axis = 0; axis < 3; ++axis) {
    in.imuCaptions[axis] = "X: " + std::to_string(static_cast<long>(std::lround(turn[axis] * 100)));
  }
  return in;
}

/// Draws `frames` frames of the cube at turn `turn`, its letters left out when `bare`.
void DrawCubeFrames(int turn, int frames, bool bare,
                    const tolvane::render::GLResources& resources) {
  tolvane::render::DrawList list;
  for (int k = 0; k < frames; ++k) {
    tolvane::render::DrawGLScene(CubeScene(kCubeTurns[turn]), list);
    if (bare) {
      std::erase_if(list.commands, [](const tolvane::render::DrawCommand& c) {
        return c.kind == tolvane::render::CommandKind::OutlineText;
      });
    }
    tolvane::render::ExecuteCommands(list, resources);
    glFinish();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  QOpenGLContext context;
  context.setFormat(format);
  QOffscreenSurface surface;
  if (!context.create()) {
    std::fprintf(stderr, "render_bench: no OpenGL context (run it under xvfb-run)\n");
    return 1;
  }
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) {
    std::fprintf(stderr, "render_bench: the OpenGL context cannot be made current\n");
    return 1;
  }
  std::printf("render_bench: %s, %s, %d x %d pixels, median of %d frames\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)), kWidth, kHeight, kFrames);
  {
    QOpenGLFramebufferObject fbo(kWidth, kHeight, QOpenGLFramebufferObject::CombinedDepthStencil);
    fbo.bind();
    tolvane::render::GLResources resources;
    tolvane::render::ResizeGLScene(kWidth, kHeight);
    tolvane::render::InitGL();
    tolvane::render::SetupGLResources(resources, tolvane::render::DrawDialPicture());
    tolvane::render::BuildFontLists(resources);
    if (argc >= 4 && std::string(argv[1]) == "--cube") {
      const int turn = std::atoi(argv[2]), frames = std::atoi(argv[3]);
      const bool bare = argc >= 5 && std::string(argv[4]) == "bare";
      if (turn < 0 || turn >= static_cast<int>(std::size(kCubeTurns)) || frames < 0) {
        std::fprintf(stderr, "render_bench: --cube TURN FRAMES [bare], TURN 0 to %zu\n",
                     std::size(kCubeTurns) - 1);
        return 2;
      }
      DrawCubeFrames(turn, frames, bare, resources);
      std::printf("cube at turn %d (%g, %g, %g degrees), %d frames%s\n", turn, kCubeTurns[turn][0],
                  kCubeTurns[turn][1], kCubeTurns[turn][2], frames, bare ? ", no letters" : "");
      tolvane::render::ReleaseGLResources(resources);
      return 0;
    }

    const auto history = FullHistory();
    tolvane::render::DrawList list;
    if (argc >= 3 && std::string(argv[1]) == "--frame") {
      const int frames = std::atoi(argv[2]);
      const bool simulator = argc >= 4 && std::string(argv[3]) == "sim";
      const auto simHistory = simulator ? SimulatorHistory() : nullptr;
      SceneInput in = AllTraces(simulator ? simHistory.get() : history.get(),
                                tolvane::chart::ChartView::kStartTimeScale, /*reduce=*/true);
      in.headingText = "48.28";
      in.imuCaptions = {"X:    494", "Y:    480", "Z:   4828"};
      tolvane::render::TraceRing ring;
      ring.Update(in, tolvane::render::DialTexelAt(resources, tolvane::render::kDialLastTexCoord.s,
                                                   tolvane::render::kDialLastTexCoord.t));
      tolvane::render::UploadTraceRing(ring, resources);
      in.traceRing = &ring;
      for (int k = 0; k < frames; ++k) {
        tolvane::render::DrawGLScene(in, list);
        tolvane::render::ExecuteCommands(list, resources);
        glFinish();
      }
      std::size_t area = 0;
      for (const auto& piece : ring.pieces()) {
        area += static_cast<std::size_t>(piece.count) *
                static_cast<std::size_t>(piece.top - piece.bottom);
      }
      std::printf("%d frames of the start view%s, %zu pieces of traces, %zu pixels\n", frames,
                  simulator ? " (simulator)" : "", ring.pieces().size(), area);
      tolvane::render::ReleaseGLResources(resources);
      return 0;
    }
    struct Row {
      const char* name;
      int timeScale;
      bool reduce;
      Timing timing;
    };
    Row rows[] = {
        {"start view, every row", tolvane::chart::ChartView::kStartTimeScale, false, {}},
        {"start view, reduced", tolvane::chart::ChartView::kStartTimeScale, true, {}},
        {"widest view, every row", kWidestTimeScale, false, {}},
        {"widest view, reduced", kWidestTimeScale, true, {}},
    };
    for (Row& r : rows)
      r.timing = Measure(AllTraces(history.get(), r.timeScale, r.reduce), resources, list);
    std::printf("%-26s %10s %10s %10s %10s\n", "12 traces", "median ms", "mean ms", "list ms",
                "vertices");
    for (const Row& r : rows) {
      std::printf("%-26s %10.2f %10.2f %10.2f %10zu\n", r.name, r.timing.medianMs, r.timing.meanMs,
                  r.timing.buildMs, r.timing.vertices);
    }
    const double startFull = rows[0].timing.medianMs, start = rows[1].timing.medianMs;
    const double widestFull = rows[2].timing.medianMs, widest = rows[3].timing.medianMs;
    std::printf(
        "reduced:    widest / start view %.2f (goal <= 2), widest / %.0f ms tick %.3f (goal <= "
        "0.25)\n",
        widest / start, kTickMs, widest / kTickMs);
    std::printf("every row:  widest / start view %.2f, widest / %.0f ms tick %.3f\n",
                widestFull / startFull, kTickMs, widestFull / kTickMs);

    // Per part of the frame, in CPU time: at 20 frames a second, 1 ms a frame is 0.02 CPU
    // seconds per second.
    SceneInput frameOnly;  // no history: dial, cube, value grid and frame
    frameOnly.width = kWidth;
    frameOnly.height = kHeight;
    SceneInput frameText = frameOnly;
    frameText.headingText = "48.28";
    frameText.imuCaptions = {"X:    494", "Y:    480", "Z:   4828"};
    struct Part {
      const char* name;
      const SceneInput* in;
    };
    const SceneInput startIn =
        AllTraces(history.get(), tolvane::chart::ChartView::kStartTimeScale, true);
    const SceneInput widestIn = AllTraces(history.get(), kWidestTimeScale, true);
    const Part parts[] = {
        {"clear only", nullptr},
        {"no history (dial, cube, grid)", &frameText},
        {"start view, 12 traces", &startIn},
        {"widest view, 12 traces", &widestIn},
    };
    std::printf("%-30s %12s %12s\n", "CPU per frame, all threads", "ms", "s/s at 20/s");
    for (const Part& part : parts) {
      const double ms = CpuPerFrame(part.in, resources, list);
      std::printf("%-30s %12.2f %12.3f\n", part.name, ms, ms * 20 / 1000);
    }
    tolvane::render::ReleaseGLResources(resources);
    fbo.release();
  }
  context.doneCurrent();
  return 0;
}
