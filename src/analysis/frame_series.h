// Every frame of a byte stream as per-type series of X, Y and Z, collected block by block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::analysis {

/// The measured quantity of a series.
enum class Quantity : int { Gyro = 0, Acc = 1, Angle = 2, Mag = 3 };
inline constexpr int kQuantityCount = 4;

/// "gyro", "acc", "angle", "mag".
std::string_view QuantityName(Quantity quantity);
/// The readouts' unit of a quantity: "°/s", "g", "°", "gauss".
std::string_view QuantityUnit(Quantity quantity);
/// Raw counts per readout unit (16.4, 4096, 100, 660).
double RawPerUnit(Quantity quantity);

/// One quantity as carried by one frame type: a Combined frame's rates are a series apart from
/// the Gyro frames' rates, since the two may come at other rates.
struct FrameSeries {
  Quantity quantity = Quantity::Gyro;
  decode::FrameType source = decode::FrameType::Gyro;
  std::array<std::vector<std::int16_t>, 3> raw;  ///< X, Y, Z in raw counts, one per frame
  std::uint64_t firstOffset = 0;                 ///< byte offset of the first frame's header
  std::uint64_t lastEnd = 0;                     ///< byte offset just past the last frame

  std::size_t size() const { return raw[0].size(); }
  /// Axis `axis` (0 X, 1 Y, 2 Z) of frame `i` in the readouts' unit.
  double Value(int axis, std::size_t i) const {
    return raw[static_cast<std::size_t>(axis)][i] / RawPerUnit(quantity);
  }
  /// Bytes per sample (one axis of one frame) the series holds.
  static constexpr std::size_t kBytesPerSample = sizeof(std::int16_t);
};

/// The place of a series among the eight a stream can hold: quantity × 2, + 1 for Combined.
inline int SeriesIndex(const FrameSeries& s) {
  return static_cast<int>(s.quantity) * 2 + (s.source == decode::FrameType::Combined);
}

/// The series of a stream's frames, each quantity and frame type apart. A sink of the frame
/// stream (`record::FrameStream`, or the capture reader's frame walk over it): every intact
/// frame is handed to `Take` once, in order; it finds none itself.
class FrameSeriesCollector {
 public:
  FrameSeriesCollector();

  /// The next intact frame of the stream: `frame` holds the whole frame, of `type`, its header
  /// at stream offset `offset`. Pressure, temperature and altitude frames add no series.
  void Take(decode::FrameType type, std::span<const std::uint8_t> frame, std::uint64_t offset);

  /// Intact frames taken so far, of every type.
  std::uint64_t FramesFound() const { return frames_; }

  /// The series found, one per (quantity, frame type) with at least one frame, in the order
  /// gyro, acc, angle, mag and for each the single-sensor frame type before Combined.
  std::vector<const FrameSeries*> Series() const;
  /// The series of `quantity` from `source`, or null when the stream has none.
  const FrameSeries* Find(Quantity quantity, decode::FrameType source) const;
  /// The series of `quantity` with the most frames (the single-sensor frames on a tie), or null.
  const FrameSeries* Main(Quantity quantity) const;

 private:
  void AddFrame(decode::FrameType type, const std::uint8_t* frame, std::uint64_t offset,
                std::size_t length);
  void Add(Quantity quantity, decode::FrameType source, const std::uint8_t* field,
           std::uint64_t offset, std::size_t length);

  // Index: quantity * 2 + (0 single-sensor frame, 1 Combined).
  std::array<FrameSeries, kQuantityCount * 2> series_;
  std::uint64_t frames_ = 0;
};

}  // namespace tolvane::analysis
