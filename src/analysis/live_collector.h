// The analysis' live collector: every frame read from the line from now on, with the frame
// rates measured against the tick's clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/frame_series.h"

namespace tolvane::analysis {

/// Fed once per tick with the bytes read and the tick's time; a plain class on a clock.
class LiveCollector {
 public:
  /// The bytes of one read at `nowMs` (the tick's millisecond counter, wrapping at 2³²).
  void Feed(std::span<const std::uint8_t> bytes, std::uint32_t nowMs);
  /// The line goes on from elsewhere (a replay's jump): a frame's start cut by the last read is
  /// not completed by the next one. What was collected stays.
  void DropKeptBytes() { collector_.Finish(); }

  const FrameSeriesCollector& collector() const { return collector_; }
  /// Milliseconds from the first read to the last one.
  std::uint64_t ElapsedMs() const { return elapsedMs_; }
  /// Frames per second of `series`: the frames found after the first read that found any, over
  /// the time from that read to the last read that found some. Empty until a second has passed
  /// between the two.
  std::optional<double> RateHz(const FrameSeries& series) const;

  static constexpr std::uint64_t kMinSpanMs = 1000;

 private:
  struct Span {
    bool started = false;
    std::uint64_t firstMs = 0, lastMs = 0;
    std::size_t firstCount = 0, lastCount = 0;
  };
  static int Index(const FrameSeries& s);

  FrameSeriesCollector collector_;
  std::array<Span, kQuantityCount * 2> spans_{};
  bool fed_ = false;
  std::uint32_t lastNowMs_ = 0;
  std::uint64_t elapsedMs_ = 0;
};

}  // namespace tolvane::analysis
