// Every frame of a byte stream as per-type series of X, Y and Z, collected block by block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/spill_file.h"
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
  /// X, Y, Z in raw counts, one per frame: the frames after the `spilled` ones.
  std::array<std::vector<std::int16_t>, 3> raw;
  std::uint64_t firstOffset = 0;  ///< byte offset of the first frame's header
  std::uint64_t lastEnd = 0;      ///< byte offset just past the last frame

  /// The first frames' counts where a collector moved them to disk (`FrameSeriesCollector::
  /// SetMemoryBudget`): pieces in order, each X, Y, Z of `samples` frames back to back at `at`.
  struct SpilledPiece {
    std::uint64_t at = 0;
    std::size_t samples = 0;
  };
  std::shared_ptr<const SpillFile> spill;  ///< null while every count is in `raw`
  std::vector<SpilledPiece> pieces;
  std::size_t spilled = 0;  ///< frames in the pieces

  std::size_t size() const { return spilled + raw[0].size(); }
  /// Axis `axis` (0 X, 1 Y, 2 Z) of frame `i` in the readouts' unit (NaN where a spilled count
  /// cannot be read back).
  double Value(int axis, std::size_t i) const;
  /// Every count of axis `axis`: `raw`'s own where nothing is spilled, else read into `buffer`.
  /// False with one line in `error` where the disk does not give them back.
  bool Counts(int axis, std::vector<std::int16_t>& buffer, std::span<const std::int16_t>& counts,
              std::string& error) const;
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

  /// Counts held in memory, bytes, before the series move theirs to a temporary file
  /// (`SpillFile`), in pieces of `pieceSamples` frames once they do; by default
  /// `kHeldBytes` and `kPieceSamples`. Where the file cannot be made or written the counts
  /// stay in memory (`SpillError` says why).
  void SetMemoryBudget(std::size_t heldBytes, std::size_t pieceSamples = kPieceSamples);
  static constexpr std::size_t kHeldBytes = std::size_t{128} << 20;
  static constexpr std::size_t kPieceSamples = std::size_t{1} << 20;
  /// Why counts over the budget stayed in memory; empty when none did.
  const std::string& SpillError() const { return spillError_; }

 private:
  void Grow(FrameSeries& s);
  bool SpillOut(FrameSeries& s);

  void AddFrame(decode::FrameType type, const std::uint8_t* frame, std::uint64_t offset,
                std::size_t length);
  void Add(Quantity quantity, decode::FrameType source, const std::uint8_t* field,
           std::uint64_t offset, std::size_t length);

  // Index: quantity * 2 + (0 single-sensor frame, 1 Combined).
  std::array<FrameSeries, kQuantityCount * 2> series_;
  std::uint64_t frames_ = 0;
  std::size_t heldBudget_ = kHeldBytes, pieceSamples_ = kPieceSamples;
  std::size_t held_ = 0;  // bytes the series' vectors hold room for
  bool spilling_ = false;
  std::shared_ptr<SpillFile> spill_;
  std::string spillError_;
};

}  // namespace tolvane::analysis
