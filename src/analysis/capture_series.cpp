// Reading a capture for the analysis through the capture reader, in constant memory.
#include "analysis/capture_series.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/report.h"
#include "record/capture_reader.h"
#include "record/frame_clock.h"
#include "record/frame_stream.h"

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

// The clock of one frame type over a capture, and what it judged.
struct TypeTiming {
  std::uint64_t frames = 0;              // the frames with a time: the first ones, up to a break
  std::int64_t firstNs = 0, lastNs = 0;  // fitted times of the first and last of them
  std::uint64_t gapsSeen = 0;
  std::vector<record::ClockGap> gaps;

  // The next frame of the type, with its fitted time and its clock's state after it.
  void Add(std::int64_t timeNs, const record::ClockState& clock) {
    if (frames == 0) firstNs = timeNs;
    lastNs = timeNs;
    ++frames;
    if (clock.gaps > gapsSeen && clock.lastGap) gaps.push_back(*clock.lastGap);
    gapsSeen = clock.gaps;
  }

  // The segments between the gaps, over `samples` samples (the type's frames).
  SeriesTiming Segments(std::size_t samples) const {
    SeriesTiming out;
    // The stream and the series see the same frames; only a frame cut by a break of the times
    // may leave the stream one more, found in its bytes: the series' count bounds them.
    const std::uint64_t timed = std::min<std::uint64_t>(frames, samples);
    if (timed == 0) return out;
    constexpr double kNs = 1e-9;
    std::size_t begin = 0;
    double startS = static_cast<double>(firstNs) * kNs;
    const auto close = [&](std::size_t end, double endS) {
      Segment s;
      s.begin = begin;
      s.samples = end - begin;
      s.startS = startS;
      s.endS = endS;
      const std::size_t withTime =
          std::min<std::size_t>(end, timed) - std::min<std::size_t>(begin, timed);
      if (withTime >= 2 && endS > startS)
        s.rateHz = static_cast<double>(withTime - 1) / (endS - startS);
      out.segments.push_back(s);
    };
    for (const record::ClockGap& g : gaps) {
      if (g.frame <= begin || g.frame >= timed) continue;  // gaps come in order of their frames
      close(static_cast<std::size_t>(g.frame), static_cast<double>(g.startNs) * kNs);
      out.gaps.push_back(
          {static_cast<double>(g.startNs) * kNs, static_cast<double>(g.lengthNs) * kNs});
      begin = static_cast<std::size_t>(g.frame);
      startS = (static_cast<double>(g.startNs) + static_cast<double>(g.lengthNs)) * kNs;
    }
    close(samples, static_cast<double>(lastNs) * kNs);
    return out;
  }
};

// Every frame of a capture without times, straight from the frame stream to the series: no
// frame waits for a time, and no clock runs.
record::WalkEnd CollectUntimed(record::CaptureReader& reader, FrameSeriesCollector& collector,
                               const record::WalkProgress& progress) {
  record::FrameStream stream;
  stream.SetUnclockedFrom(0);
  stream.AddSink(record::FrameTypes::All(), [&collector](const record::Frame& f) {
    collector.Take(f.type, f.bytes, f.offset);
  });
  std::vector<std::uint8_t> buffer(kReadBlock);
  for (std::uint64_t at = 0;;) {
    const std::size_t n = reader.Read(at, buffer);
    if (n == 0 && !reader.Error().empty()) return record::WalkEnd::ReadError;
    at += n;
    if (n > 0) {
      stream.Push(std::span<const std::uint8_t>(buffer.data(), n), 0);
    } else {
      stream.Finish();
    }
    if (!progress(at, reader.Size())) return record::WalkEnd::Cancelled;
    if (n == 0) return record::WalkEnd::Done;
  }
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
  // One walk over the frames: the series take every frame, and with times each type's clock
  // gives its frames their fitted times and judges the gaps. Frames after a break of the times
  // have none and add nothing to the timing.
  const bool timed = rates && reader.HasTimes() && reader.BlockCount() > 0;
  std::array<TypeTiming, decode::kFrameTypeCount> types;
  const record::WalkProgress going = [&](std::uint64_t done, std::uint64_t) {
    if (cancel && cancel->load()) return false;
    if (progress && size > 0) progress(std::min(1.0, static_cast<double>(done) / size));
    return true;
  };
  record::FrameScanner scanner(&reader);
  const record::WalkEnd end =
      !reader.HasTimes() ? CollectUntimed(reader, collector, going)
                         : record::WalkFrames(
                               reader, scanner,
                               [&](const record::CaptureFrame& frame) {
                                 collector.Take(frame.type, frame.bytes, frame.offset);
                                 if (timed && frame.timeNs) {
                                   types[static_cast<std::size_t>(frame.type)].Add(
                                       *frame.timeNs, scanner.Stream().Clock(frame.type).State());
                                 }
                                 return true;
                               },
                               going, kReadBlock);
  if (end == record::WalkEnd::Cancelled) {
    error = "cancelled";
    return false;
  }
  if (end == record::WalkEnd::ReadError) {
    error = reader.Error();
    return false;
  }
  if (rates) {
    *rates = CaptureRates{};
    rates->hasTimes = reader.HasTimes();
    rates->timesNote = reader.TimesBroken() ? reader.TimesBreakNote() : reader.TimesNote();
    if (timed) {
      for (const FrameSeries* s : collector.Series()) {
        const auto k = static_cast<std::size_t>(SeriesIndex(*s));
        rates->timing[k] = types[static_cast<std::size_t>(s->source)].Segments(s->size());
        rates->perSeries[k] = SegmentsRate(rates->timing[k].segments);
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

namespace tolvane::analysis {

std::string SeriesGroup(const FrameSeries& series, const FrameSeriesCollector& collector) {
  std::string key(QuantityName(series.quantity));
  if (series.source == decode::FrameType::Combined) {
    for (const FrameSeries* other : collector.Series())
      if (other->quantity == series.quantity && other != &series) return key + "_combined";
  }
  return key;
}

std::optional<std::vector<GivenRate>> ParseRates(const std::string& text, std::string& error) {
  const auto trim = [](std::string t) {
    const auto first = t.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return t.substr(first, t.find_last_not_of(" \t") - first + 1);
  };
  const std::string kForm = "as 100, mag=10 or gyro=100,mag=10";
  const std::string kGroups = "gyro, acc, angle, mag, or one of them with _combined";
  std::vector<GivenRate> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    const std::string piece =
        trim(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    GivenRate rate;
    std::string number = piece;
    if (const std::size_t eq = piece.find('='); eq != std::string::npos) {
      rate.group = trim(piece.substr(0, eq));
      number = trim(piece.substr(eq + 1));
      std::string base = rate.group;
      const std::string kCombined = "_combined";
      if (base.size() > kCombined.size() &&
          base.compare(base.size() - kCombined.size(), kCombined.size(), kCombined) == 0)
        base.resize(base.size() - kCombined.size());
      if (!ParseQuantity(base)) {
        error = rate.group.empty() ? "a group before '=' (" + kGroups + ")"
                                   : "unknown group '" + rate.group + "' (" + kGroups + ")";
        return std::nullopt;
      }
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (number.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || !(v > 0) ||
        v > kMaxGivenRateHz) {
      error = "a rate in Hz above 0 up to " + FormatNumber(kMaxGivenRateHz, 6) + ", " + kForm;
      return std::nullopt;
    }
    rate.hz = v;
    for (const GivenRate& r : out) {
      if (r.group == rate.group) {
        error = (rate.group.empty() ? std::string("the fastest type's rate")
                                    : "the rate of " + rate.group) +
                " given twice";
        return std::nullopt;
      }
    }
    out.push_back(rate);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (out.size() > 1) {
    for (const GivenRate& r : out) {
      if (r.group.empty()) {
        error = "a rate without a group stands alone; name each of several, " + kForm;
        return std::nullopt;
      }
    }
  }
  return out;
}

bool RatesFromGiven(const FrameSeriesCollector& collector, const std::vector<GivenRate>& given,
                    const std::vector<const FrameSeries*>& series, std::vector<SeriesRate>& out,
                    std::string& error) {
  // Each rate given, on its series.
  std::vector<std::pair<const FrameSeries*, double>> fixed;
  for (const GivenRate& g : given) {
    const FrameSeries* found = nullptr;
    for (const FrameSeries* s : collector.Series()) {
      if (g.group.empty()) {
        if (!found || s->size() > found->size()) found = s;
      } else if (!found && SeriesGroup(*s, collector) == g.group) {
        found = s;
      }
    }
    if (!found) {
      error = g.group.empty() ? "no frames to give the rate to"
                              : "no " + g.group + " frames for the rate given to them";
      return false;
    }
    fixed.emplace_back(found, g.hz);
  }
  // The reference: the given series with the most frames, whose duration every type shares.
  const auto* reference = &fixed.front();
  for (const auto& f : fixed)
    if (f.first->size() > reference->first->size()) reference = &f;
  const double seconds = static_cast<double>(reference->first->size()) / reference->second;
  out.clear();
  for (const FrameSeries* s : series) {
    SeriesRate rate;
    for (const auto& f : fixed)
      if (f.first == s) rate.hz = f.second;
    if (rate.hz) {
      rate.source = RateSource::Given;
    } else {
      rate.source = RateSource::Counts;
      rate.reference = SeriesGroup(*reference->first, collector);
      rate.hz = static_cast<double>(s->size()) / seconds;
    }
    out.push_back(rate);
  }
  return true;
}

}  // namespace tolvane::analysis
