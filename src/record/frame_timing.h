// Frame rates and gaps of a capture with times: frames per second of each type with their
// spread, and the silences in which a type stopped, each with its time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decode/frame_format.h"
#include "record/capture_reader.h"

namespace tolvane::record {

/// Periods in nanoseconds counted in bins 0.1 % wide (from 1 µs to about 17 minutes), so that a
/// median needs constant memory however many periods there are.
class PeriodHistogram {
 public:
  PeriodHistogram();
  void Add(std::int64_t periodNs);
  std::uint64_t Count() const { return count_; }
  /// The median period in ns, to within 0.1 %; 0 when empty.
  std::int64_t MedianNs() const;

 private:
  std::vector<std::uint32_t> bins_;
  std::uint64_t count_ = 0;
};

/// The measured rate of one frame type.
struct TypeRate {
  std::uint64_t frames = 0;
  /// Frames per second over the type's span: (frames - 1) / (last time - first time); 0 with
  /// fewer than two frames or no span.
  double perSecond = 0;
  /// The standard deviation of the frames counted in each whole second from the type's first
  /// frame, in frames per second; 0 with fewer than two whole seconds.
  double spreadPerSecond = 0;
  /// The median time between two frames of the type, in ns.
  std::int64_t medianPeriodNs = 0;
  /// A silence longer than this is a gap, in ns: 3 × the median period, and never less than
  /// 3 × the median time between the capture's blocks (frames read in one block have times
  /// bunched at its end, so shorter silences say nothing about the module).
  std::int64_t gapThresholdNs = 0;
  std::int64_t firstNs = 0;  ///< time of the first frame
  std::int64_t lastNs = 0;   ///< time of the last frame
};

/// One gap: a type silent for longer than its threshold.
struct FrameGap {
  decode::FrameType type = decode::FrameType::Combined;
  std::int64_t startNs = 0;   ///< time of the last frame before the silence
  std::int64_t lengthNs = 0;  ///< until the next frame of the type
  std::uint64_t offset = 0;   ///< byte offset of the frame that ends the silence
};

/// Rates and gaps of a whole capture.
struct CaptureTiming {
  std::array<TypeRate, decode::kFrameTypeCount> rates{};
  std::vector<FrameGap> gaps;      ///< in the order they ended
  std::int64_t medianBlockNs = 0;  ///< median time between two blocks
};

/// The first of two passes: counts, spans, per-second counts and period histograms. Frames are
/// given in capture order (their times never fall); each costs O(1) whatever the time between
/// them, and no time of any value makes it overflow.
class RateTally {
 public:
  void AddFrame(decode::FrameType type, std::int64_t timeNs);
  /// A block's time, for the median time between blocks.
  void AddBlock(std::int64_t timeNs);
  /// The rates so far, with their gap thresholds.
  std::array<TypeRate, decode::kFrameTypeCount> Rates() const;
  std::int64_t MedianBlockNs() const { return blockPeriods_.MedianNs(); }

 private:
  struct PerType {
    std::uint64_t frames = 0;
    std::int64_t first = 0, last = 0;
    PeriodHistogram periods;
    std::int64_t window = 0;     ///< index of the current whole second from `first`
    std::uint64_t inWindow = 0;  ///< frames counted in it
    std::uint64_t windows = 0;   ///< whole seconds closed (Welford's running mean and M2)
    double mean = 0, m2 = 0;
    void CloseWindow(std::uint64_t count);
    /// Closes `count` seconds without a frame, in O(1) however many.
    void CloseEmptyWindows(std::uint64_t count);
  };
  std::array<PerType, decode::kFrameTypeCount> types_{};
  PeriodHistogram blockPeriods_;
  bool anyBlock_ = false;
  std::int64_t lastBlock_ = 0;
};

/// The second pass: the silences longer than each type's threshold.
class GapFinder {
 public:
  explicit GapFinder(const std::array<TypeRate, decode::kFrameTypeCount>& rates);
  void AddFrame(decode::FrameType type, std::int64_t timeNs, std::uint64_t offset);
  const std::vector<FrameGap>& Gaps() const { return gaps_; }

 private:
  std::array<std::int64_t, decode::kFrameTypeCount> threshold_{};
  std::array<bool, decode::kFrameTypeCount> seen_{};
  std::array<std::int64_t, decode::kFrameTypeCount> last_{};
  std::vector<FrameGap> gaps_;
};

/// Rates and gaps of a capture with times, in two walks over its frames (constant memory but
/// for the gaps found): of the frames with a time, so where the times break (see
/// `CaptureReader::TimesBreakNote`) only of the part before the break. Nothing when the capture
/// has no times, or the walk did not end `Done` (`end` says how it ended). `progress` sees both
/// walks as one: done of 2 × Size().
std::optional<CaptureTiming> MeasureTiming(CaptureReader& reader, WalkEnd& end,
                                           const WalkProgress& progress = {});

}  // namespace tolvane::record
