// The module's byte stream over time: which frames it sends how often, built from the motion
// model; plus damage helpers for exercising a receiver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/frame_format.h"
#include "sim/motion_model.h"

namespace tolvane::sim {

/// Frames per second of each frame type, indexed by `decode::FrameType`.
struct FrameMix {
  /// Default: Angle, Gyro, Acc and Mag at 50 Hz, PressTemp and Alt at 10 Hz, no Combined.
  std::array<double, decode::kFrameTypeCount> perSecond{0.0, 50.0, 50.0, 50.0, 50.0, 10.0, 10.0};

  double& operator[](decode::FrameType type) { return perSecond[static_cast<std::size_t>(type)]; }
  double operator[](decode::FrameType type) const {
    return perSecond[static_cast<std::size_t>(type)];
  }

  /// A mix with every rate zero.
  static FrameMix None();
  /// Bytes per second the mix puts on the line.
  double BytesPerSecond() const;
};

/// Lower-case name of a frame type as the mix text spells it: "combined", "angle", "gyro",
/// "acc", "mag", "presstemp", "alt".
std::string_view FrameTypeName(decode::FrameType type);

/// Highest rate a mix text accepts, frames per second.
inline constexpr double kMaxFramesPerSecond = 10000.0;

/// Parses "name=rate,name=rate,...": names as `FrameTypeName` (any letter case), rates as
/// non-negative decimal numbers up to `kMaxFramesPerSecond`. Types not named get rate 0; a
/// name given twice is an error. On failure returns nothing and, when `error` is given, sets it
/// to one line saying what is wrong.
std::optional<FrameMix> ParseFrameMix(std::string_view text, std::string* error = nullptr);

/// The mix as "name=rate,..." over all seven types, in `FrameType` order.
std::string FormatFrameMix(const FrameMix& mix);

/// How the unused bytes of each frame are filled.
struct StreamOptions {
  std::uint8_t filler = 0;  ///< the unused bytes' value, when not varying
  bool varyFiller = false;  ///< a different pseudo-random filler per frame (seeded by the model)
};

/// Builds the stream piece by piece: the n-th frame of a type sent at rate f lies at time n / f
/// seconds and carries the model's reading at that time. Frames come in time order; frames at
/// the same time come in `FrameType` order. Building in pieces gives the same bytes as building
/// the whole span at once.
class StreamBuilder {
 public:
  explicit StreamBuilder(MotionModel model = MotionModel(), FrameMix mix = FrameMix(),
                         StreamOptions options = StreamOptions());

  /// Appends every frame whose time lies in [position(), untilSeconds) to `out`, then moves the
  /// position to `untilSeconds` (when it lies ahead). Returns the number of frames appended.
  std::size_t AppendUntil(double untilSeconds, std::vector<std::uint8_t>& out);

  /// End of the span built so far, in seconds.
  double position() const { return position_; }
  /// Frames built so far, per type.
  const std::array<std::uint64_t, decode::kFrameTypeCount>& framesBuilt() const { return built_; }

  const MotionModel& model() const { return model_; }
  const FrameMix& mix() const { return mix_; }

  /// Takes the readings from `source` instead of the model (for another motion, such as a
  /// tumble); the model still seeds the filler.
  void SetSource(std::function<RawReading(double)> source) { source_ = std::move(source); }

 private:
  MotionModel model_;
  FrameMix mix_;
  StreamOptions options_;
  std::function<RawReading(double)> source_;
  double position_ = 0.0;
  std::array<std::uint64_t, decode::kFrameTypeCount> built_{};
  // The reading of the latest frame time, reused by the other frames at that time.
  double cachedTime_ = -1.0;
  RawReading cached_;
};

/// The whole stream over [0, seconds).
std::vector<std::uint8_t> BuildStream(const MotionModel& model, const FrameMix& mix, double seconds,
                                      StreamOptions options = StreamOptions());

/// Appends `count` pseudo-random bytes (deterministic for `seed`). With `avoidHeader` none of
/// them is the header byte 0xA7, so the noise can never hold or start a frame.
void AppendNoise(std::vector<std::uint8_t>& out, std::size_t count, std::uint64_t seed,
                 bool avoidHeader = false);

/// Flips bit `bit` (0 = lowest bit of the first payload byte, counting on through the payload)
/// of the payload of the frame at the start of `frame`, which then fails its check. The frame's
/// length comes from its type byte; `bit` wraps around the payload's bits. Does nothing when
/// the type byte names no frame type or `frame` is shorter than that type's frame.
void FlipPayloadBit(std::span<std::uint8_t> frame, std::size_t bit);

}  // namespace tolvane::sim
