// The column reduction through the real GL path: the same history drawn both ways, pixel by pixel.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <cmath>
#include <cstdio>
#include <memory>

#include "render/dial_picture.h"
#include "render/gl_backend.h"
#include "render/gl_resources.h"
#include "scene_probe.h"

namespace tolvane::test {
namespace {

/// A context on an offscreen surface with a framebuffer object of the drawing box's size, and
/// the start-up GL steps run on it once.
class OffscreenFrame {
 public:
  OffscreenFrame(int width, int height) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    context_.setFormat(format);
    if (!context_.create()) return;
    surface_.setFormat(context_.format());
    surface_.create();
    if (!context_.makeCurrent(&surface_)) return;
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(
        width, height, QOpenGLFramebufferObject::CombinedDepthStencil);
    fbo_->bind();
    render::ResizeGLScene(width, height);
    render::InitGL();
    render::SetupGLResources(resources_, render::DrawDialPicture());
    render::BuildFontLists(resources_);
  }
  ~OffscreenFrame() {
    if (fbo_) {
      render::ReleaseGLResources(resources_);
      fbo_.reset();
      context_.doneCurrent();
    }
  }

  bool ok() const { return fbo_ && fbo_->isValid(); }

  QImage Draw(const SceneInput& in) {
    render::DrawGLScene(in, list_);
    render::ExecuteCommands(list_, resources_);
    glFinish();
    return fbo_->toImage().convertToFormat(QImage::Format_RGB32);
  }

 private:
  QOpenGLContext context_;
  QOffscreenSurface surface_;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  render::GLResources resources_;
  DrawList list_;
};

/// A full ring of readings like the module's: slow swings of each group with sensor noise and
/// now and then a jolt.
std::unique_ptr<decode::SampleHistory> MotionHistory() {
  auto history = EmptyHistory();
  std::uint32_t seed = 99;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      const double t = row / (900.0 + 150 * g);
      const double jolt = (row % 5003 < 40) ? 5000 : 0;
      history->histX(g, row) = 4000 * std::sin(t) + 300 * noise() + jolt;
      history->histY(g, row) = 2500 * std::cos(1.7 * t) + 600 * noise();
      history->histZ(g, row) = -3000 + 1500 * std::sin(0.3 * t) + 150 * noise() - jolt;
    }
  }
  history->sampleIndex = 47999;
  return history;
}

struct Difference {
  int count = 0;
  std::string where;  // the first few differing pixels
};

Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (++d.count <= 12) {
        char line[96];
        std::snprintf(line, sizeof line, "  (%d, %d): full %06x, reduced %06x\n", x, y,
                      a.pixel(x, y) & 0xFFFFFF, b.pixel(x, y) & 0xFFFFFF);
        d.where += line;
      }
    }
  }
  return d;
}

TEST(ReductionPixels, ReducedTracesDrawTheSamePictureAsEveryRow) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  auto history = MotionHistory();
  struct Case {
    const char* name;
    int timeScale;
    std::int32_t scrollOffset;
  };
  const Case cases[] = {
      {"start view", 50, 0},
      {"widest view", 572, 0},
      {"half the widest, scrolled", 286, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneInput in = StartScene(history.get());
    in.width = kWidth;
    in.height = kHeight;
    in.view.timeScale = c.timeScale;
    in.view.scrollOffset = c.scrollOffset;
    in.reduceColumns = false;
    const QImage full = frame.Draw(in);
    in.reduceColumns = true;
    const QImage reduced = frame.Draw(in);
    SceneInput bare = in;
    bare.groupShown = {};
    const QImage noTraces = frame.Draw(bare);

    // The traces really cover much of the chart, so a sameness below is not an empty one.
    const int tracePixels = Compare(full, noTraces).count;
    EXPECT_GT(tracePixels, 20000);
    const Difference d = Compare(full, reduced);
    std::printf("%s: %d of %d pixels differ (traces light %d)\n%s", c.name, d.count,
                kWidth * kHeight, tracePixels, d.where.c_str());
    // Where rows of one column meet the line to the next column a pixel may land on the other
    // side of a column edge; a handful such pixels is the most the reduction may change.
    EXPECT_LE(d.count, kWidth * kHeight / 2000) << d.where;
  }
}

}  // namespace
}  // namespace tolvane::test
