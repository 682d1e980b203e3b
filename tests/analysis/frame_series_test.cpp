// The frame series: every intact frame found, whatever the block sizes, each type apart.
#include "analysis/frame_series.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "decode/csv.h"
#include "record/frame_stream.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/frame_csv.h"
#include "support/own_tmpdir.h"

namespace tolvane::analysis {
namespace {

using decode::FrameType;

// The collector as a sink of the frame stream, the stream fed in blocks of `block` bytes; with
// `budget`, its memory budget and piece size.
FrameSeriesCollector Collect(std::span<const std::uint8_t> bytes, std::size_t block,
                             std::optional<std::pair<std::size_t, std::size_t>> budget = {}) {
  FrameSeriesCollector c;
  if (budget) c.SetMemoryBudget(budget->first, budget->second);
  record::FrameStream stream;
  stream.AddSink(record::FrameTypes::All(), [&c](const record::Frame& frame) {
    c.Take(frame.type, frame.bytes, frame.offset);
  });
  for (std::size_t at = 0; at < bytes.size(); at += block)
    stream.Push(bytes.subspan(at, std::min(block, bytes.size() - at)), 0);
  stream.Finish();
  return c;
}

// Noise, cut frames and frames of every type from the motion model.
std::vector<std::uint8_t> MixedStream() {
  sim::FrameMix mix;
  mix[FrameType::Combined] = 20;
  auto bytes = sim::BuildStream(sim::MotionModel(3), mix, 2.0);
  sim::AppendNoise(bytes, 37, 5);
  auto cut = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
  bytes.insert(bytes.end(), cut.begin(), cut.begin() + 6);  // a frame cut short
  sim::AppendNoise(bytes, 11, 6);
  const auto more = sim::BuildStream(sim::MotionModel(4), mix, 0.5);
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

TEST(FrameSeries, EveryFrameOfTheCsvWhateverTheBlocks) {
  const auto bytes = MixedStream();
  // The frame CSV is the reference: its rows per type and their values.
  std::vector<std::string> rows;
  testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    rows.emplace_back(line);
    return true;
  });
  std::size_t gyroFrames = 0, combinedFrames = 0, accFrames = 0, tripleFrames = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    gyroFrames += rows[i].find(",Gyro,") != std::string::npos;
    accFrames += rows[i].find(",Acc,") != std::string::npos;
    combinedFrames += rows[i].find(",Combined,") != std::string::npos;
    tripleFrames +=
        rows[i].find(",Angle,") != std::string::npos || rows[i].find(",Mag,") != std::string::npos;
  }
  ASSERT_GT(gyroFrames, 100u);
  ASSERT_GT(combinedFrames, 40u);
  const FrameSeriesCollector whole = Collect(bytes, bytes.size());
  for (const std::size_t block :
       {std::size_t{1}, std::size_t{7}, std::size_t{23}, std::size_t{24}, std::size_t{4096}}) {
    const FrameSeriesCollector c = Collect(bytes, block);
    EXPECT_EQ(c.FramesFound(), rows.size() - 1) << "block " << block;
    const FrameSeries* gyro = c.Find(Quantity::Gyro, FrameType::Gyro);
    const FrameSeries* combined = c.Find(Quantity::Gyro, FrameType::Combined);
    ASSERT_TRUE(gyro && combined);
    EXPECT_EQ(gyro->size(), gyroFrames);
    EXPECT_EQ(combined->size(), combinedFrames);
    EXPECT_EQ(c.Find(Quantity::Acc, FrameType::Acc)->size(), accFrames);
    EXPECT_EQ(c.Find(Quantity::Acc, FrameType::Combined)->size(), combinedFrames);
    EXPECT_EQ(c.Find(Quantity::Angle, FrameType::Angle)->size() +
                  c.Find(Quantity::Mag, FrameType::Mag)->size(),
              tripleFrames);
    EXPECT_EQ(c.Main(Quantity::Gyro), gyro) << "the type with more frames";
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(gyro->raw[a], whole.Find(Quantity::Gyro, FrameType::Gyro)->raw[a]);
    EXPECT_EQ(gyro->firstOffset, whole.Find(Quantity::Gyro, FrameType::Gyro)->firstOffset);
    EXPECT_EQ(c.Series().size(), 7u) << "gyro, acc, angle twice; mag once";
  }
}

TEST(FrameSeries, ValuesInTheReadoutsUnits) {
  std::vector<std::uint8_t> bytes;
  for (const auto& f : {sim::EncodeTriple(FrameType::Gyro, 164, -328, 0),
                        sim::EncodeTriple(FrameType::Gyro, 1, 2, 3),  // two in one read both count
                        sim::EncodeTriple(FrameType::Acc, 4096, 0, -2048),
                        sim::EncodeTriple(FrameType::Mag, 660, 0, 0)})
    bytes.insert(bytes.end(), f.begin(), f.end());
  bytes[bytes.size() - 1] ^= 1;  // the Mag frame fails its check
  const FrameSeriesCollector c = Collect(bytes, 5);
  const FrameSeries* gyro = c.Find(Quantity::Gyro, FrameType::Gyro);
  ASSERT_TRUE(gyro);
  ASSERT_EQ(gyro->size(), 2u);
  EXPECT_DOUBLE_EQ(gyro->Value(0, 0), 10.0);
  EXPECT_DOUBLE_EQ(gyro->Value(1, 0), -20.0);
  EXPECT_EQ(gyro->firstOffset, 0u);
  EXPECT_EQ(gyro->lastEnd, 22u);
  const FrameSeries* acc = c.Find(Quantity::Acc, FrameType::Acc);
  ASSERT_TRUE(acc);
  EXPECT_DOUBLE_EQ(acc->Value(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(acc->Value(2, 0), -0.5);
  EXPECT_FALSE(c.Main(Quantity::Mag));
  EXPECT_FALSE(c.Find(Quantity::Gyro, FrameType::Combined));
}

// Every count of every series as the collector keeps it, read through `Counts`.
std::vector<std::int16_t> AllCounts(const FrameSeries& s, int axis) {
  std::vector<std::int16_t> buffer;
  std::span<const std::int16_t> counts;
  std::string error;
  EXPECT_TRUE(s.Counts(axis, buffer, counts, error)) << error;
  return {counts.begin(), counts.end()};
}

// Over the memory budget the counts go to disk piece by piece and come back the same: every
// series' counts, values, size and offsets as held all in memory, whatever the budget and the
// piece size; under it nothing goes.
TEST(FrameSeries, CountsOverTheBudgetGoToDiskAndComeBackTheSame) {
  const test::OwnTmpDir tmp;
  ASSERT_FALSE(tmp.folder().empty());
  sim::FrameMix mix;
  mix[FrameType::Combined] = 100;
  mix[FrameType::Gyro] = 100;
  const auto bytes = sim::BuildStream(sim::MotionModel(5), mix, 100.0);
  const FrameSeriesCollector held = Collect(bytes, bytes.size());
  const FrameSeries* gyro = held.Find(Quantity::Gyro, FrameType::Gyro);
  ASSERT_TRUE(gyro);
  ASSERT_GT(gyro->size(), 9000u);
  ASSERT_FALSE(gyro->spill);
  struct Case {
    std::size_t budget, piece;
    bool spills;
  };
  for (const Case& k :
       {Case{0, 1000, true}, Case{0, 1 << 20, true}, Case{40000, 777, true},
        Case{FrameSeriesCollector::kHeldBytes, FrameSeriesCollector::kPieceSamples, false}}) {
    SCOPED_TRACE("budget " + std::to_string(k.budget) + ", pieces of " + std::to_string(k.piece));
    const FrameSeriesCollector c = Collect(bytes, 4096, std::pair{k.budget, k.piece});
    EXPECT_EQ(c.SpillError(), "");
    // The file has no name from its first moment: nothing is left behind, whatever ends us.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.folder()));
    ASSERT_EQ(c.Series().size(), held.Series().size());
    for (std::size_t i = 0; i < c.Series().size(); ++i) {
      const FrameSeries& s = *c.Series()[i];
      const FrameSeries& h = *held.Series()[i];
      EXPECT_EQ(s.spilled > 0, k.spills);
      // The first piece is what the series held when it first went over; each later one
      // `piece` frames.
      std::size_t inPieces = 0;
      for (std::size_t p = 0; p < s.pieces.size(); ++p) {
        inPieces += s.pieces[p].samples;
        if (p > 0) {
          EXPECT_EQ(s.pieces[p].samples, k.piece);
        }
      }
      EXPECT_EQ(inPieces, s.spilled);
      ASSERT_EQ(s.size(), h.size());
      EXPECT_EQ(s.firstOffset, h.firstOffset);
      EXPECT_EQ(s.lastEnd, h.lastEnd);
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(AllCounts(s, a), h.raw[static_cast<std::size_t>(a)]) << "axis " << a;
        for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096},
                                     std::size_t{4872}, s.size() - 1})
          EXPECT_EQ(s.Value(a, at), h.Value(a, at)) << "axis " << a << " frame " << at;
      }
    }
  }
}

// Where no temporary file can be made the counts stay in memory, whole, and the collector says
// why, naming the folder.
TEST(FrameSeries, CountsStayInMemoryWhereTheDiskRefuses) {
  const test::OwnTmpDir tmp;
  ASSERT_FALSE(tmp.folder().empty());
  const std::filesystem::path missing = std::filesystem::path(tmp.folder()) / "no-such-folder";
  ::setenv("TMPDIR", missing.c_str(), 1);  // put back by `tmp`
  sim::FrameMix mix;
  mix[FrameType::Gyro] = 100;
  const auto bytes = sim::BuildStream(sim::MotionModel(6), mix, 100.0);
  const FrameSeriesCollector c = Collect(bytes, 4096, std::pair{std::size_t{0}, std::size_t{100}});
  const FrameSeriesCollector held = Collect(bytes, bytes.size());
  EXPECT_NE(c.SpillError().find("'" + missing.string() + "'"), std::string::npos) << c.SpillError();
  const FrameSeries* gyro = c.Find(Quantity::Gyro, FrameType::Gyro);
  ASSERT_TRUE(gyro);
  EXPECT_FALSE(gyro->spill);
  EXPECT_EQ(gyro->raw[1], held.Find(Quantity::Gyro, FrameType::Gyro)->raw[1]);
}

}  // namespace
}  // namespace tolvane::analysis
