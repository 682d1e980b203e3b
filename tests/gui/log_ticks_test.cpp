// The labelled ticks of the Analysis window's logarithmic axes, without a window.
#include "app/analysis/log_ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

std::vector<std::string> Labels(const std::vector<LogTick>& ticks) {
  std::vector<std::string> labels;
  for (const LogTick& t : ticks) labels.push_back(t.label);
  return labels;
}

TEST(LogAxisTicks, AtLeastTwoLabelledTicksInAnyRange) {
  struct Case {
    const char* what;
    double low, high;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"several decades: the decades alone", 1e-4, 3.0, {"0.0001", "0.001", "0.01", "0.1", "1"}},
      {"two decades exactly", 0.01, 1.0, {"0.01", "0.1", "1"}},
      {"one decade inside: 1, 2 and 5 times it", 0.006, 0.03, {"0.01", "0.02"}},
      {"across one decade mark", 0.0035, 0.025, {"0.005", "0.01", "0.02"}},
      {"inside one decade, no multiple in it (the gyro's spectrum)",
       0.0106,
       0.0192,
       {"0.012", "0.014", "0.016", "0.018"}},
      {"inside one decade, from 1 to 9 times", 0.00012, 0.00048, {"0.0002", "0.0003", "0.0004"}},
      {"one multiple only", 0.00021, 0.00039, {"0.00025", "0.0003", "0.00035"}},
      {"tiny: inside one multiple's step",
       0.0101,
       0.0104,
       {"0.0101", "0.0102", "0.0103", "0.0104"}},
      {"the acc group's narrow band around 1 g", 0.998, 1.003, {"0.998", "1", "1.002"}},
      {"very tiny", 1.00001, 1.00004, {"1.00002", "1.00004"}},
      {"whole numbers in full", 0.5, 2000, {"1", "10", "100", "1000"}},
      {"beyond a million as powers", 2e5, 9e7, {"1e+06", "1e+07"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LogTick> ticks = LogAxisTicks(c.low, c.high);
    ASSERT_GE(ticks.size(), 2u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_GE(ticks[i].value, c.low * (1 - 1e-9));
      EXPECT_LE(ticks[i].value, c.high * (1 + 1e-9));
      if (i > 0) {
        EXPECT_GT(ticks[i].value, ticks[i - 1].value);
        EXPECT_NE(ticks[i].label, ticks[i - 1].label);
      }
      // A label reads back as its value.
      const double gap =
          i > 0 ? ticks[i].value - ticks[i - 1].value : ticks[i + 1].value - ticks[i].value;
      EXPECT_NEAR(std::stod(ticks[i].label), ticks[i].value, gap / 10) << ticks[i].label;
    }
    EXPECT_EQ(Labels(ticks), c.labels);
  }
}

TEST(LogAxisTicks, NothingForARangeThatIsNotOne) {
  for (const auto& [low, high] : std::vector<std::pair<double, double>>{
           {0, 1}, {-1, 1}, {1, 1}, {2, 1}, {1, INFINITY}, {NAN, 1}, {1, NAN}}) {
    SCOPED_TRACE(std::to_string(low) + " to " + std::to_string(high));
    EXPECT_TRUE(LogAxisTicks(low, high).empty());
  }
}

}  // namespace
}  // namespace tolvane::app
