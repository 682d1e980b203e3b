// One read given in parts: the scan, the rows, the readouts and the counters are those of the
// read given whole, wherever the parts are cut.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "decode/link_counters.h"
#include "decode/receive_tick.h"
#include "sim/stream_builder.h"
#include "support/counted_receiver.h"

namespace tolvane::decode {
namespace {

struct Result {
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts{'.'};
  LinkCounters counters;
  std::vector<std::uint8_t> kept;
};

/// A stream with damaged frames, noise with header bytes and cut frames among good ones.
std::vector<std::uint8_t> DamagedStream() {
  sim::FrameMix mix;
  mix[FrameType::Combined] = 20;
  const std::vector<std::uint8_t> clean = sim::BuildStream(sim::MotionModel(), mix, 2.0);
  std::vector<std::uint8_t> out;
  std::mt19937 random(11);
  for (std::size_t at = 0; at < clean.size();) {
    const std::size_t n = std::min<std::size_t>(1 + random() % 60, clean.size() - at);
    std::vector<std::uint8_t> piece(clean.begin() + at, clean.begin() + at + n);
    if (random() % 5 == 0) piece[random() % n] ^= 0x10;
    if (random() % 7 == 0) piece.resize(random() % n);
    out.insert(out.end(), piece.begin(), piece.end());
    if (random() % 6 == 0) sim::AppendNoise(out, random() % 8, random());
    if (random() % 9 == 0) out.push_back(kFrameHeader);
    at += n;
  }
  return out;
}

/// Two reads: the first at 0 ms given in parts of `cuts` sizes in turn (whole for none), a
/// second read at 100 ms of `tail`.
void Feed(Result& r, const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& cuts,
          const std::vector<std::uint8_t>& tail) {
  testsupport::CountedReceiver line(*r.history, r.readouts);
  if (cuts.empty()) {
    line.Receive(bytes, 40);
  } else {
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
      const std::size_t n = std::min(cuts[k % cuts.size()], bytes.size() - at);
      line.ReceivePart(std::span(bytes).subspan(at, n), at + n == bytes.size(), 40);
      at += n;
    }
  }
  line.rx.MarkDrawn(40);
  line.Receive(tail, 100);
  r.kept.assign(line.rx.KeptBytes().begin(), line.rx.KeptBytes().end());
  r.counters = line.counters;
}

TEST(ReceivePart, SameAsTheWholeReadForEveryCut) {
  const std::vector<std::uint8_t> bytes = DamagedStream();
  ASSERT_GT(bytes.size(), 5000u);
  const std::vector<std::uint8_t> tail(bytes.begin(), bytes.begin() + 500);
  Result whole;
  Feed(whole, bytes, {}, tail);
  ASSERT_GT(whole.counters.byteCountRows, 5u);
  ASSERT_GT(whole.counters.IntactTotal(), 100u);
  ASSERT_GT(whole.counters.FailedTotal(), 5u);
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {7}, {23}, {24}, {25}, {690}, {691}, {692}, {4096}, {3, 100, 1, 24, 997}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.front());
    Result parts;
    Feed(parts, bytes, c, tail);
    EXPECT_EQ(parts.counters, whole.counters);
    EXPECT_EQ(parts.history->sampleIndex, whole.history->sampleIndex);
    bool same = true;
    for (int g = 0; g < kGroupCount && same; ++g) {
      for (int row = 0; row <= whole.history->sampleIndex && same; ++row) {
        same = parts.history->histX(g, row) == whole.history->histX(g, row) &&
               parts.history->histY(g, row) == whole.history->histY(g, row) &&
               parts.history->histZ(g, row) == whole.history->histZ(g, row);
      }
    }
    EXPECT_TRUE(same);
    for (int row = 0; row < Readouts::kGrid2Rows; ++row) {
      for (int col = 0; col < Readouts::kGrid2Cols; ++col) {
        EXPECT_EQ(parts.readouts.Grid2(row, col), whole.readouts.Grid2(row, col));
      }
    }
    for (int row = 0; row < Readouts::kGrid1Rows; ++row) {
      EXPECT_EQ(parts.readouts.Grid1(row, 1), whole.readouts.Grid1(row, 1));
    }
    EXPECT_EQ(parts.kept, whole.kept);
  }
}

}  // namespace
}  // namespace tolvane::decode
