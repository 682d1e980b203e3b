// The decay table, the decay caption and the factor a tag holds.
#include "chart/trace_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::chart {
namespace {

TEST(Decay, ChoiceByPosition) {
  struct Case {
    int position;
    std::string entry, factor, caption;
  };
  const std::vector<Case> cases{
      {0, "1", "1", "衰减: 1 ▲"},           {1, "1/2", "2", "衰减: 1/2 ▲"},
      {2, "1/5", "5", "衰减: 1/5 ▲"},       {3, "1/10", "10", "衰减: 1/10 ▲"},
      {4, "1/20", "20", "衰减: 1/20 ▲"},    {5, "1/50", "50", "衰减: 1/50 ▲"},
      {6, "1/100", "100", "衰减: 1/100 ▲"},
  };
  for (const Case& c : cases) {
    const auto choice = DecayChoiceAt(c.position);
    ASSERT_TRUE(choice) << "position " << c.position;
    EXPECT_EQ(choice->entry, c.entry);
    EXPECT_EQ(choice->factor, c.factor);
    EXPECT_EQ(DecayCaption(choice->entry), c.caption);
    EXPECT_EQ(DecayFactorValue(choice->factor), std::stoi(c.factor));
  }
  for (int outside : {-1, 7, 100}) EXPECT_FALSE(DecayChoiceAt(outside)) << outside;
}

TEST(Decay, StartCaptionAndFactor) {
  EXPECT_STREQ(kStartDecayCaption, "decay: 1 ▲");
  EXPECT_EQ(DecayFactorValue(kStartDecayFactor), 1);
}

// A tag that is not a positive whole number gives 1, never a zero divisor.
TEST(Decay, FactorOfMalformedTag) {
  for (const char* tag : {"", "0", "-5", "x", "5x", " 5", "1/5", "99999999999"}) {
    EXPECT_EQ(DecayFactorValue(tag), 1) << '"' << tag << '"';
  }
}

TEST(TraceSwitches, GroupSwitchSetsItsThreeAxes) {
  EXPECT_EQ(AxisSwitchesAfterGroupClick(true), (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(AxisSwitchesAfterGroupClick(false), (std::array<bool, 3>{false, false, false}));
  EXPECT_FALSE(TraceShown(false, true));  // an axis alone draws nothing
  EXPECT_FALSE(TraceShown(true, false));
  EXPECT_TRUE(TraceShown(true, true));
}

}  // namespace
}  // namespace tolvane::chart
