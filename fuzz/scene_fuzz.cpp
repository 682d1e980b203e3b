// Fuzz target: whole frames built from line bytes (through the receive tick, into the readout
// texts the attitude view reads) and from any chart view, switches, colours and surface size the
// controls can produce, with the drawing list checked after every frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "fuzz_input.h"
#include "render/scene.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;

using namespace tolvane;

/// A scale the toolbar can reach: mostly the values where the rules change, sometimes any
/// value from 1 up (the buttons raise both scales without bound).
std::int32_t Scale(Input& in) {
  static constexpr std::int32_t kEdges[] = {1,   2,   3,   5,   10,   49,   50,   51,
                                            99,  100, 101, 110, 111,  150,  199,  200,
                                            201, 571, 572, 573, 1000, 4800, 65535};
  const std::uint8_t pick = in.Byte();
  if (pick < 230) return kEdges[pick % std::size(kEdges)];
  return static_cast<std::int32_t>(std::max<std::uint32_t>(1, in.U32() & 0x7FFFFFFFu));
}

/// The history the frame draws: filled once with raw counts as the tick stores them, 16-bit
/// and, in every other stretch of rows, 32-bit ones (the air values), extremes included.
decode::SampleHistory& DrawnHistory() {
  static const std::unique_ptr<decode::SampleHistory> history = [] {
    auto h = std::make_unique<decode::SampleHistory>();
    std::uint32_t state = 0x9E3779B9u;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    decode::HistoryTable* tables[3] = {&h->histX, &h->histY, &h->histZ};
    for (decode::HistoryTable* table : tables) {
      for (int g = 0; g < 4; ++g) {
        for (int row = 0; row < decode::HistoryTable::kRows - 1; ++row) {
          const std::uint32_t r = next();
          const bool wide = (row / 1000) % 2 == 1;
          (*table)(g, row) = wide ? static_cast<double>(static_cast<std::int32_t>(r))
                                  : static_cast<double>(static_cast<std::int16_t>(r));
        }
      }
    }
    return h;
  }();
  return *history;
}

void CheckList(const render::DrawList& list, const render::SceneInput& scene) {
  int depth = 0;
  const std::int64_t maxStrip =
      std::min<std::int64_t>(scene.history->sampleIndex, decode::HistoryTable::kRows);
  for (const render::DrawCommand& c : list.commands) {
    for (float v : c.values) Check(std::isfinite(v), "command values finite");
    switch (c.kind) {
      case render::CommandKind::PushMatrix:
        ++depth;
        Check(depth <= 8, "matrix stack shallow");
        break;
      case render::CommandKind::PopMatrix:
        Check(--depth >= 0, "pop after push");
        break;
      case render::CommandKind::Viewport:
        Check(c.viewport[2] >= 0 && c.viewport[3] >= 0, "viewport size not negative");
        break;
      case render::CommandKind::Primitive: {
        Check(std::size_t{c.first} + c.count <= list.vertices.size(), "vertices in the list");
        if (c.textured) {
          Check(std::size_t{c.first} + c.count <= list.texCoords.size(), "texture coordinates");
        }
        for (const render::Vertex& v : list.VerticesOf(c)) {
          Check(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z), "vertex finite");
        }
        if (c.primitive == render::PrimitiveKind::LineStrip) {
          Check(c.count <= maxStrip, "a trace has no more points than rows before sampleIndex");
        }
        break;
      }
      case render::CommandKind::BitmapText:
      case render::CommandKind::OutlineText:
        Check(std::size_t{c.first} + c.count <= list.text.size(), "text in the list");
        for (char ch : list.TextOf(c)) {
          Check(ch >= 32 && ch <= 127, "every character has a glyph list");
        }
        break;
      default:
        break;
    }
  }
  Check(depth == 0, "the frame leaves the matrix stack as it found it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The line's bytes go through a tick of their own, for the readout texts the attitude view
  // reads; its rows are not the ones drawn, so every input draws the same stored values.
  static const std::unique_ptr<decode::SampleHistory> lineHistory =
      std::make_unique<decode::SampleHistory>();
  lineHistory->sampleIndex = 0;
  decode::Readouts readouts{(in.Byte() & 1) ? ',' : '.'};
  decode::Receiver receiver{*lineHistory, readouts};
  decode::SampleHistory& history = DrawnHistory();

  render::SceneInput scene;
  scene.view.timeScale = Scale(in);
  scene.view.valueScale = Scale(in);
  const std::uint8_t offsetPick = in.Byte();
  scene.view.scrollOffset = offsetPick < 128   ? offsetPick * 100
                            : offsetPick < 250 ? (in.U16() % 50000)
                                               : static_cast<std::int32_t>(in.U32() & 0x7FFFFFFFu);
  scene.view.dragging = (in.Byte() & 1) != 0;
  scene.view.dragStartX = static_cast<std::int16_t>(in.U16());
  scene.view.pointerX = static_cast<std::int16_t>(in.U16());
  static constexpr int kFactors[] = {1, 2, 5, 10, 20, 50, 100};
  const std::uint16_t switches = in.U16();
  for (std::size_t g = 0; g < 4; ++g) {
    scene.decayFactor[g] = kFactors[in.Byte() % std::size(kFactors)];
    scene.groupShown[g] = (switches >> (4 * g)) & 1;
    for (std::size_t a = 0; a < 3; ++a) {
      scene.axisShown[g][a] = (switches >> (4 * g + 1 + a)) & 1;
      scene.axisColour[g][a] = static_cast<std::int32_t>(in.U32());
    }
  }
  scene.width = in.U16() % 4097;
  scene.height = in.U16() % 4097;
  const int startWidth = in.U16() % 4097, startHeight = in.U16() % 4097;
  scene.projectionAspect =
      startWidth == 0 ? 0.0 : static_cast<double>(startWidth) / std::max(startHeight, 1);
  scene.reduceColumns = (in.Byte() & 1) != 0;
  const std::uint16_t rowPick = in.U16();

  // The rest is what the line brings, in reads of varied size, one tick each.
  std::uint32_t now = 0;
  while (!in.Done()) {
    const std::size_t wanted = 1 + in.Byte() * 4u;
    const std::size_t n = std::min(in.Left(), wanted);
    std::vector<std::uint8_t> read(in.Here(), in.Here() + n);
    in.Skip(n);
    receiver.Receive(read, now);
    now += 50;
    receiver.MarkDrawn(now);
  }
  // Any row of the ring may be the one being filled.
  history.sampleIndex = static_cast<int>(rowPick % decode::SampleHistory::kRingRows);

  scene.history = &history;
  scene.headingText = readouts.Grid2(1, 3);
  scene.decimalSeparator = readouts.decimalSeparator();
  for (int a = 0; a < 3; ++a)
    scene.imuCaptions[static_cast<std::size_t>(a)] = readouts.Caption(0, a);

  render::DrawList list;
  render::DrawGLScene(scene, list);
  CheckList(list, scene);
  return 0;
}
