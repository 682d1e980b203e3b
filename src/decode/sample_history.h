// The ring of past samples: raw X, Y and Z of the four sensor groups per row.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::decode {

/// The four sensor groups; the value indexes the history tables and the panel's control arrays.
enum class SampleGroup : int { Imu = 0, Gyro = 1, Acc = 2, Mag = 3 };
inline constexpr int kGroupCount = 4;

/// One axis table: doubles indexed by group 0..3 and row 0..48000, the four groups of one row
/// side by side. Allocated once at full size; never resized.
class HistoryTable {
 public:
  static constexpr int kRows = 48001;  ///< rows 0..48000; row 48000 is never written

  HistoryTable() : values_(static_cast<std::size_t>(kRows) * kGroupCount, 0.0) {}

  double& operator()(int group, int row) { return values_[Index(group, row)]; }
  double operator()(int group, int row) const { return values_[Index(group, row)]; }
  double& operator()(SampleGroup group, int row) { return (*this)(static_cast<int>(group), row); }
  double operator()(SampleGroup group, int row) const {
    return (*this)(static_cast<int>(group), row);
  }

 private:
  static std::size_t Index(int group, int row) {
    return static_cast<std::size_t>(row) * kGroupCount + static_cast<std::size_t>(group);
  }
  std::vector<double> values_;
};

/// The sample history: `histX`, `histY`, `histZ` and the row being filled, `sampleIndex`.
/// Values are the raw decoded integers (0.01 degree, 1/16.4 dps, 1/4096 g, 1/660 gauss).
class SampleHistory {
 public:
  static constexpr int kRingRows = 48000;  ///< rows 0..47999 form the ring

  HistoryTable histX;
  HistoryTable histY;
  HistoryTable histZ;
  std::int32_t sampleIndex = 0;  ///< row now being filled, 0..47999
  /// Whether `sampleIndex` has gone round the ring since start, so that every row holds a
  /// sample; reset it with `sampleIndex` when the history starts again.
  bool wrapped = false;

  /// The row before `row` in the ring (47999 before 0).
  static int PreviousRow(int row) { return row == 0 ? kRingRows - 1 : row - 1; }

  /// Stores X, Y and Z of a group into row `sampleIndex`.
  void Store(SampleGroup group, double x, double y, double z);

  /// Copies X, Y and Z of `group` from the previous row into row `sampleIndex`.
  void CarryForward(SampleGroup group);

  /// Ends the current row: carries forward every group that received no frame of its own (in
  /// the order GYRO, ACC, IMU, MAG; none when a Combined frame was seen), then moves to the
  /// next row of the ring.
  void AdvanceRow(const FrameSeen& frameSeen);
};

}  // namespace tolvane::decode
