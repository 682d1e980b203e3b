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

/// Finds every intact frame of a stream fed in blocks of any size, exactly as the frame CSV
/// does over the whole stream at once (a frame is skipped whole once found). Keeps at most one
/// frame's bytes between blocks besides the series themselves.
class FrameSeriesCollector {
 public:
  FrameSeriesCollector();

  /// The next block of the stream.
  void Feed(std::span<const std::uint8_t> block);
  /// The end of the stream: the bytes kept from the last block hold no whole frame. A block fed
  /// after it starts another stream (nothing of the kept bytes is joined to it).
  void Finish();

  /// One intact frame found elsewhere (by the line's frame stream): `frame` holds the whole
  /// frame, of `type`, its header at stream offset `offset`. Its samples join the series as a
  /// frame found by `Feed` does; it is not counted in `BytesFed`. Do not mix it with `Feed` in
  /// one stream.
  void Take(decode::FrameType type, std::span<const std::uint8_t> frame, std::uint64_t offset);

  /// Bytes fed so far.
  std::uint64_t BytesFed() const { return fed_; }
  /// Intact frames found so far, of every type.
  std::uint64_t FramesFound() const { return frames_; }

  /// The series found, one per (quantity, frame type) with at least one frame, in the order
  /// gyro, acc, angle, mag and for each the single-sensor frame type before Combined.
  std::vector<const FrameSeries*> Series() const;
  /// The series of `quantity` from `source`, or null when the stream has none.
  const FrameSeries* Find(Quantity quantity, decode::FrameType source) const;
  /// The series of `quantity` with the most frames (the single-sensor frames on a tie), or null.
  const FrameSeries* Main(Quantity quantity) const;

 private:
  // Scans `bytes` (stream offset `base`) for frames starting at `pos` up to before `limit`;
  // returns where it stopped: `limit` or past, or the first unfinished frame unless `final`.
  std::size_t Scan(std::span<const std::uint8_t> bytes, std::uint64_t base, bool final,
                   std::size_t limit, std::size_t pos = 0);
  void AddFrame(decode::FrameType type, const std::uint8_t* frame, std::uint64_t offset,
                std::size_t length);
  void Add(Quantity quantity, decode::FrameType source, const std::uint8_t* field,
           std::uint64_t offset, std::size_t length);

  // Index: quantity * 2 + (0 single-sensor frame, 1 Combined).
  std::array<FrameSeries, kQuantityCount * 2> series_;
  std::vector<std::uint8_t> buffer_;  // kept bytes, then the new block
  std::uint64_t bufferStart_ = 0;     // stream offset of buffer_[0]
  std::uint64_t fed_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace tolvane::analysis
