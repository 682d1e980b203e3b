// Reading a capture for the analysis through the capture reader, in constant memory.
#include "analysis/capture_series.h"

#include <algorithm>

#include "record/capture_reader.h"

namespace tolvane::analysis {

bool CaptureHasTimes(const std::string& path, std::string* note) {
  record::CaptureReader reader;
  if (!reader.Open(path)) {
    if (note) *note = reader.Error();
    return false;
  }
  if (note) *note = reader.TimesNote();
  return reader.HasTimes();
}

namespace {

// The time of the frame that ends at `frameEnd`, from the block holding its last byte.
std::int64_t FrameTime(const record::CaptureReader& reader, std::uint64_t frameEnd) {
  const std::size_t i = std::min(reader.BlockOfByte(frameEnd - 1), reader.BlockCount() - 1);
  const std::int64_t previous = i > 0 ? reader.Block(i - 1).timeNs : 0;
  return record::FrameTimeNs(reader.Block(i), previous, frameEnd, reader.LineRate());
}

}  // namespace

bool CollectCapture(const std::string& path, FrameSeriesCollector& collector, std::string& error,
                    const Progress& progress, const std::atomic<bool>* cancel,
                    CaptureRates* rates) {
  record::CaptureReader reader;
  if (!reader.Open(path)) {
    error = reader.Error();
    return false;
  }
  const double size = reader.IsStream() ? 0.0 : static_cast<double>(reader.Size());
  std::vector<std::uint8_t> block(kReadBlock);
  std::uint64_t offset = 0;
  while (true) {
    if (cancel && cancel->load()) {
      error = "cancelled";
      return false;
    }
    const std::size_t n = reader.Read(offset, block);
    if (n == 0) {
      if (!reader.Error().empty()) {
        error = reader.Error();
        return false;
      }
      break;
    }
    collector.Feed(std::span<const std::uint8_t>(block.data(), n));
    offset += n;
    if (progress && size > 0) progress(std::min(1.0, static_cast<double>(offset) / size));
  }
  collector.Finish();
  if (rates) {
    *rates = CaptureRates{};
    rates->hasTimes = reader.HasTimes();
    rates->timesNote = reader.TimesNote();
    if (reader.HasTimes() && reader.BlockCount() > 0) {
      for (const FrameSeries* s : collector.Series()) {
        if (s->size() < 2) continue;
        const std::int64_t first =
            FrameTime(reader, s->firstOffset + decode::FrameLength(s->source));
        const std::int64_t last = FrameTime(reader, s->lastEnd);
        if (last > first)
          rates->perSeries[static_cast<std::size_t>(SeriesIndex(*s))] =
              static_cast<double>(s->size() - 1) * 1e9 / static_cast<double>(last - first);
      }
    }
  }
  return true;
}

std::vector<const FrameSeries*> SeriesToAnalyse(const FrameSeriesCollector& collector,
                                                std::optional<Quantity> only) {
  std::vector<const FrameSeries*> out;
  for (int q = 0; q < kQuantityCount; ++q) {
    const auto quantity = static_cast<Quantity>(q);
    if (only && *only != quantity) continue;
    const FrameSeries* main = collector.Main(quantity);
    if (!main) continue;
    out.push_back(main);
    for (const FrameSeries* s : collector.Series())
      if (s->quantity == quantity && s != main) out.push_back(s);
  }
  return out;
}

std::optional<Quantity> ParseQuantity(const std::string& name) {
  for (int q = 0; q < kQuantityCount; ++q)
    if (name == QuantityName(static_cast<Quantity>(q))) return static_cast<Quantity>(q);
  return std::nullopt;
}

}  // namespace tolvane::analysis
