// The times of the history's rows, kept beside the history (which stays as it is): the chart
// export's time column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/csv.h"
#include "decode/sample_history.h"

namespace tolvane::decode {

/// One time (ns) or none for each row of the history's ring. A row takes the time of the read
/// that ended it, where that time is known (a replay of a capture with times: the capture's
/// time of the read's last byte, ns since the recording's start); other rows have none.
class RowTimes {
 public:
  RowTimes() : times_(SampleHistory::kRingRows, kNone) {}

  /// The rows from `fromRow` up to `toRow` (exclusive, in ring order, wrapping; none when
  /// equal) were ended by a read at `timeNs`, or at no known time.
  void Mark(int fromRow, int toRow, std::optional<std::int64_t> timeNs);
  std::optional<std::int64_t> At(int row) const;
  /// Rows that hold a time.
  int Known() const { return known_; }

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  std::vector<std::int64_t> times_;
  int known_ = 0;
};

/// `WriteHistoryCsv` with a column `time_s` after `row` (the row's time in seconds, nine
/// decimals; empty for a row without one) when any row holds a time; without times, exactly
/// `WriteHistoryCsv`'s lines.
bool WriteHistoryCsvWithTimes(const SampleHistory& history, const RowTimes& times,
                              const CsvLineSink& sink);

}  // namespace tolvane::decode
