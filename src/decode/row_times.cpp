// The times of the history's rows, and the chart export with them.
#include "decode/row_times.h"

#include <charconv>

namespace tolvane::decode {

void RowTimes::Mark(int fromRow, int toRow, std::optional<std::int64_t> timeNs) {
  const std::int64_t value = timeNs ? *timeNs : kNone;
  for (int row = fromRow; row != toRow; row = (row + 1) % SampleHistory::kRingRows) {
    if (row < 0 || row >= SampleHistory::kRingRows) return;
    std::int64_t& slot = times_[static_cast<std::size_t>(row)];
    known_ += (value != kNone) - (slot != kNone);
    slot = value;
  }
}

std::optional<std::int64_t> RowTimes::At(int row) const {
  if (row < 0 || row >= SampleHistory::kRingRows) return std::nullopt;
  const std::int64_t value = times_[static_cast<std::size_t>(row)];
  if (value == kNone) return std::nullopt;
  return value;
}

bool WriteHistoryCsvWithTimes(const SampleHistory& history, const RowTimes& times,
                              const CsvLineSink& sink) {
  if (times.Known() == 0) return WriteHistoryCsv(history, sink);
  bool header = true;
  std::string line;
  return WriteHistoryCsv(history, [&](std::string_view text) {
    // Every line starts with its row's number, the header with the column's name.
    const std::size_t comma = text.find(',');
    const std::string_view first = text.substr(0, comma);
    line.assign(first);
    line += ',';
    if (header) {
      line += "time_s";
      header = false;
    } else {
      int row = -1;
      std::from_chars(first.data(), first.data() + first.size(), row);
      if (const std::optional<std::int64_t> ns = times.At(row)) line += FormatSeconds(*ns);
    }
    if (comma != std::string_view::npos) line += text.substr(comma);
    return sink(line);
  });
}

}  // namespace tolvane::decode
