// Sample history: the ring, carry-forward and the advance rule.
#include "decode/sample_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tolvane::decode {
namespace {

TEST(SampleHistory, RingArithmetic) {
  EXPECT_EQ(SampleHistory::PreviousRow(0), 47999);
  EXPECT_EQ(SampleHistory::PreviousRow(1), 0);
  EXPECT_EQ(SampleHistory::PreviousRow(47999), 47998);

  auto h = std::make_unique<SampleHistory>();
  FrameSeen all{};
  all.fill(true);
  h->AdvanceRow(all);
  EXPECT_EQ(h->sampleIndex, 1);
  EXPECT_FALSE(h->wrapped);
  h->sampleIndex = 47999;
  h->AdvanceRow(all);
  EXPECT_EQ(h->sampleIndex, 0);
  EXPECT_TRUE(h->wrapped);  // and stays so
  h->AdvanceRow(all);
  EXPECT_TRUE(h->wrapped);
}

// Fills the previous row with distinct values per group and axis, advances with the given
// flags, and checks which groups of the ended row took them.
TEST(SampleHistory, AdvanceCarriesGroupsWithoutTheirFrame) {
  using F = FrameType;
  struct Case {
    std::vector<F> seen;
    std::array<bool, 4> carried;  // groups 0..3
  };
  const std::vector<Case> cases{
      {{}, {true, true, true, true}},
      {{F::Gyro, F::Angle}, {false, false, true, true}},
      {{F::Combined}, {false, false, false, false}},
      {{F::Combined, F::Mag}, {false, false, false, false}},
      {{F::Mag, F::Acc}, {true, true, false, false}},
      {{F::PressTemp, F::Alt}, {true, true, true, true}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    auto h = std::make_unique<SampleHistory>();
    h->sampleIndex = 10;
    for (int g = 0; g < 4; ++g) {
      h->histX(g, 9) = 100 + g;
      h->histY(g, 9) = 200 + g;
      h->histZ(g, 9) = 300 + g;
      h->histX(g, 10) = -1;  // what the row held before
      h->histY(g, 10) = -2;
      h->histZ(g, 10) = -3;
    }
    FrameSeen flags{};
    for (F t : cases[k].seen) flags[static_cast<std::size_t>(t)] = true;
    h->AdvanceRow(flags);
    EXPECT_EQ(h->sampleIndex, 11);
    for (int g = 0; g < 4; ++g) {
      const bool carried = cases[k].carried[g];
      EXPECT_EQ(h->histX(g, 10), carried ? 100 + g : -1) << "case " << k << " group " << g;
      EXPECT_EQ(h->histY(g, 10), carried ? 200 + g : -2) << "case " << k << " group " << g;
      EXPECT_EQ(h->histZ(g, 10), carried ? 300 + g : -3) << "case " << k << " group " << g;
    }
  }
}

TEST(SampleHistory, CarryIntoRowZeroComesFromTheRingEnd) {
  auto h = std::make_unique<SampleHistory>();
  h->histX(SampleGroup::Mag, 47999) = 42;
  h->histX(SampleGroup::Mag, 48000) = 0;  // the spare row is never a source
  h->CarryForward(SampleGroup::Mag);
  EXPECT_EQ(h->histX(SampleGroup::Mag, 0), 42);
}

TEST(SampleHistory, FullPassesNeverTouchTheSpareRow) {
  auto h = std::make_unique<SampleHistory>();
  h->Store(SampleGroup::Imu, 1, 2, 3);
  FrameSeen angle{};
  angle[static_cast<std::size_t>(FrameType::Angle)] = true;
  h->AdvanceRow(angle);  // row 0 keeps its own sample
  FrameSeen none{};
  for (int k = 0; k < 2 * SampleHistory::kRingRows + 4; ++k) h->AdvanceRow(none);
  EXPECT_EQ(h->sampleIndex, 5);
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(h->histX(g, 48000), 0.0);
    EXPECT_EQ(h->histY(g, 48000), 0.0);
    EXPECT_EQ(h->histZ(g, 48000), 0.0);
  }
  // The stored sample was held through the whole ring, and came round into row 0 again.
  EXPECT_EQ(h->histY(SampleGroup::Imu, 47999), 2.0);
  EXPECT_EQ(h->histZ(SampleGroup::Imu, 0), 3.0);
}

}  // namespace
}  // namespace tolvane::decode
