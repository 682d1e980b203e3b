// Telling frames apart without reading the history: every input a frame reads changes its stamp,
// and nothing that leaves the frame as it was does.
#include "render/frame_stamp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::render {
namespace {

struct Change {
  std::string what;
  std::function<void(SceneInput&, decode::SampleHistory&)> apply;
};

/// A drawn-looking input over `history`: some traces on, a heading, a surface.
SceneInput Input(const decode::SampleHistory& history) {
  SceneInput in;
  in.history = &history;
  in.groupShown = {true, false, true, false};
  in.axisShown[0] = {true, true, false};
  in.axisColour[0] = {0xFFFFFF, 0x8080FF, 0x0000FF};
  in.headingText = "48.28";
  in.width = 1028;
  in.height = 441;
  in.projectionAspect = 1028.0 / 443;
  return in;
}

TEST(FrameStamp, EveryInputOfTheFrameChangesTheStamp) {
  using decode::SampleGroup;
  const std::vector<Change> changes = {
      // The history: its rows by every way they are written, and the row being filled.
      {"Store", [](SceneInput&, decode::SampleHistory& h) { h.Store(SampleGroup::Gyro, 1, 2, 3); }},
      {"CarryForward",
       [](SceneInput&, decode::SampleHistory& h) { h.CarryForward(SampleGroup::Mag); }},
      {"AdvanceRow", [](SceneInput&, decode::SampleHistory& h) { h.AdvanceRow({}); }},
      {"row written", [](SceneInput&, decode::SampleHistory& h) { h.histY(2, 17) = 5; }},
      {"same value written again",
       [](SceneInput&, decode::SampleHistory& h) { h.histZ(0, 0) = h.histZ(0, 0); }},
      {"whole history replaced",
       [](SceneInput&, decode::SampleHistory& h) { h = decode::SampleHistory{}; }},
      {"sampleIndex", [](SceneInput&, decode::SampleHistory& h) { h.sampleIndex = 5; }},
      {"another history",
       [](SceneInput& in, decode::SampleHistory&) {
         static const decode::SampleHistory other;
         in.history = &other;
       }},
      {"no history", [](SceneInput& in, decode::SampleHistory&) { in.history = nullptr; }},
      // The view, the decay, the switches and colours, the texts and the surface.
      {"timeScale", [](SceneInput& in, decode::SampleHistory&) { in.view.timeScale = 51; }},
      {"valueScale", [](SceneInput& in, decode::SampleHistory&) { in.view.valueScale = 4; }},
      {"scrollOffset", [](SceneInput& in, decode::SampleHistory&) { in.view.scrollOffset = 100; }},
      {"pointerX", [](SceneInput& in, decode::SampleHistory&) { in.view.pointerX = 300; }},
      {"dragStartX", [](SceneInput& in, decode::SampleHistory&) { in.view.dragStartX = 30; }},
      {"dragging", [](SceneInput& in, decode::SampleHistory&) { in.view.dragging = true; }},
      {"decay factor", [](SceneInput& in, decode::SampleHistory&) { in.decayFactor[3] = 20; }},
      {"group switch", [](SceneInput& in, decode::SampleHistory&) { in.groupShown[1] = true; }},
      {"axis switch", [](SceneInput& in, decode::SampleHistory&) { in.axisShown[0][2] = true; }},
      {"trace colour", [](SceneInput& in, decode::SampleHistory&) { in.axisColour[2][1] = 1; }},
      {"heading", [](SceneInput& in, decode::SampleHistory&) { in.headingText = "48.29"; }},
      {"decimal separator",
       [](SceneInput& in, decode::SampleHistory&) { in.decimalSeparator = ','; }},
      {"caption", [](SceneInput& in, decode::SampleHistory&) { in.imuCaptions[1] = "Y:      1"; }},
      {"width", [](SceneInput& in, decode::SampleHistory&) { in.width = 1029; }},
      {"height", [](SceneInput& in, decode::SampleHistory&) { in.height = 440; }},
      {"projection", [](SceneInput& in, decode::SampleHistory&) { in.projectionAspect = 2; }},
      {"column reduction",
       [](SceneInput& in, decode::SampleHistory&) { in.reduceColumns = false; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    auto history = std::make_unique<decode::SampleHistory>();
    SceneInput in = Input(*history);
    const FrameStamp before = StampOf(in);
    EXPECT_EQ(StampOf(in), before);
    c.apply(in, *history);
    EXPECT_NE(StampOf(in), before);
  }
}

// Reading the history, copying it elsewhere or building a frame from it leaves the stamp alone:
// the next tick keeps the frame.
TEST(FrameStamp, ReadingTheHistoryKeepsTheStamp) {
  auto history = std::make_unique<decode::SampleHistory>();
  history->Store(decode::SampleGroup::Imu, 100, -200, 300);
  const SceneInput in = Input(*history);
  const FrameStamp before = StampOf(in);

  const decode::SampleHistory& reader = *history;
  double sum = 0;
  for (int row = 0; row < 4; ++row) sum += reader.histX(0, row) + reader.histZ(0, row);
  EXPECT_EQ(sum, 400);
  auto copy = std::make_unique<decode::SampleHistory>(*history);
  DrawList list;
  DrawGLScene(in, list);
  EXPECT_EQ(StampOf(in), before);
}

// A table's generation only goes up, whatever it is assigned from: an older or a fresh table
// copied over it cannot bring back a generation the frame was drawn with.
TEST(FrameStamp, AssignedTablesNeverReturnToAnEarlierGeneration) {
  auto written = std::make_unique<decode::HistoryTable>();
  for (int row = 0; row < 10; ++row) (*written)(1, row) = row;
  auto target = std::make_unique<decode::HistoryTable>();
  (*target)(0, 0) = 1;
  std::vector<std::uint64_t> seen = {target->generation()};
  *target = decode::HistoryTable{};
  seen.push_back(target->generation());
  *target = *written;
  seen.push_back(target->generation());
  *target = decode::HistoryTable{};
  seen.push_back(target->generation());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
  EXPECT_GT(seen[2], written->generation());
}

}  // namespace
}  // namespace tolvane::render
