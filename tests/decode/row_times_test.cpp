// The history rows' times: marking across the ring's end, and the chart export with and
// without them.
#include "decode/row_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::decode {
namespace {

std::vector<std::string> Lines(const SampleHistory& history, const RowTimes& times,
                               bool withTimes = true) {
  std::vector<std::string> lines;
  const CsvLineSink sink = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  if (withTimes) {
    WriteHistoryCsvWithTimes(history, times, sink);
  } else {
    WriteHistoryCsv(history, sink);
  }
  return lines;
}

TEST(RowTimes, MarksRowsInRingOrderAndCountsThoseWithATime) {
  RowTimes times;
  times.Mark(47998, 2, 5'000'000'000);  // 47998, 47999, 0, 1
  EXPECT_EQ(times.Known(), 4);
  EXPECT_EQ(times.At(47999), 5'000'000'000);
  EXPECT_EQ(times.At(1), 5'000'000'000);
  EXPECT_EQ(times.At(2), std::nullopt);
  times.Mark(1, 3, std::nullopt);  // a row ended again at no known time loses its time
  EXPECT_EQ(times.Known(), 3);
  EXPECT_EQ(times.At(1), std::nullopt);
  times.Mark(5, 5, 1);  // no row
  EXPECT_EQ(times.Known(), 3);
  EXPECT_EQ(times.At(-1), std::nullopt);
  EXPECT_EQ(times.At(48000), std::nullopt);
}

TEST(RowTimes, ExportGainsATimeColumnOnlyWhereRowsHaveTimes) {
  SampleHistory history;
  for (int k = 0; k < 4; ++k) {
    history.Store(SampleGroup::Imu, k, -k, k / 2.0);
    history.AdvanceRow(FrameSeen{});
  }
  RowTimes times;
  // Without times: the export as it always was, byte for byte.
  EXPECT_EQ(Lines(history, times), Lines(history, times, false));

  times.Mark(1, 3, 1'500'000'000);
  const std::vector<std::string> plain = Lines(history, times, false);
  const std::vector<std::string> timed = Lines(history, times);
  ASSERT_EQ(timed.size(), plain.size());
  EXPECT_EQ(timed[0], "row,time_s," + plain[0].substr(4));
  EXPECT_EQ(timed[1], "0,," + plain[1].substr(2)) << "a row without a time: an empty cell";
  EXPECT_EQ(timed[2], "1,1.500000000," + plain[2].substr(2));
  EXPECT_EQ(timed[3], "2,1.500000000," + plain[3].substr(2));
  EXPECT_EQ(timed[4], "3,," + plain[4].substr(2));

  // Once the ring has wrapped, the oldest row comes first and keeps its own time.
  history.sampleIndex = 2;
  history.wrapped = true;
  const std::vector<std::string> wrapped = Lines(history, times);
  ASSERT_EQ(wrapped.size(), 48001u);
  EXPECT_EQ(wrapped[1].rfind("2,1.500000000,", 0), 0u) << wrapped[1];
  EXPECT_EQ(wrapped[48000].rfind("1,1.500000000,", 0), 0u) << wrapped[48000];
}

}  // namespace
}  // namespace tolvane::decode
