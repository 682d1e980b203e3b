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
  // Where the times break, the series as they stand at the break: the frames with a time.
  const bool broken = reader.TimesBroken();
  const std::uint64_t timesEnd = reader.TimesEndByte();
  std::array<std::size_t, kQuantityCount * 2> timedFrames{};
  std::array<std::uint64_t, kQuantityCount * 2> timedEnd{};
  const auto holdTimed = [&] {
    for (const FrameSeries* s : collector.Series()) {
      const auto k = static_cast<std::size_t>(SeriesIndex(*s));
      timedFrames[k] = s->size();
      timedEnd[k] = s->lastEnd;
    }
  };
  if (broken && timesEnd == 0) holdTimed();
  while (true) {
    if (cancel && cancel->load()) {
      error = "cancelled";
      return false;
    }
    // A read stops at the break, so that the series can be looked at there.
    std::span<std::uint8_t> into(block);
    if (broken && offset < timesEnd)
      into = into.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), timesEnd - offset)));
    const std::size_t n = reader.Read(offset, into);
    if (n == 0) {
      if (!reader.Error().empty()) {
        error = reader.Error();
        return false;
      }
      break;
    }
    collector.Feed(std::span<const std::uint8_t>(block.data(), n));
    offset += n;
    if (broken && offset == timesEnd) holdTimed();
    if (progress && size > 0) progress(std::min(1.0, static_cast<double>(offset) / size));
  }
  collector.Finish();
  if (rates) {
    *rates = CaptureRates{};
    rates->hasTimes = reader.HasTimes();
    rates->timesNote = broken ? reader.TimesBreakNote() : reader.TimesNote();
    if (reader.HasTimes() && reader.BlockCount() > 0) {
      for (const FrameSeries* s : collector.Series()) {
        const auto k = static_cast<std::size_t>(SeriesIndex(*s));
        // After a break the frames without a time are left out: the rate is that of the
        // frames before it (the module's rate does not change at the break).
        const std::size_t frames = broken ? timedFrames[k] : s->size();
        const std::uint64_t lastEnd = broken ? timedEnd[k] : s->lastEnd;
        if (frames < 2) continue;
        const std::int64_t first =
            FrameTime(reader, s->firstOffset + decode::FrameLength(s->source));
        const std::int64_t last = FrameTime(reader, lastEnd);
        if (last > first)
          rates->perSeries[k] = static_cast<double>(frames - 1) * 1e9 /
                                static_cast<double>(static_cast<std::uint64_t>(last) -
                                                    static_cast<std::uint64_t>(first));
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
