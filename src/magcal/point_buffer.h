// The magnetic readings kept for a calibration: spread out over the surface they lie on, a
// bounded number of them, with constant work per reading on average.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tolvane::magcal {

/// Readings thinned to an even spread. A reading is kept only when no kept point lies within
/// `spacing()` of it; when the buffer is full the closest pairs are merged (each pair into its
/// weighted mean) until an eighth of the room is free again, and the spacing grows to the
/// farthest pair merged, so that a covered area stops taking points. Readings are in gauss.
class PointBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;
  static constexpr double kDefaultSpacingGauss = 0.01;  ///< 1 µT

  explicit PointBuffer(std::size_t capacity = kDefaultCapacity,
                       double spacingGauss = kDefaultSpacingGauss);

  /// Offers one reading; true when it was kept (it is then the last of `points()`), false when
  /// a kept point lies closer than the spacing or the reading is not finite. A merge may reorder
  /// and shrink `points()`; `merges()` counts them so that a caller can tell.
  bool Add(const Eigen::Vector3d& reading);

  /// Forgets every point and the count of readings, and returns to the starting spacing.
  void Clear();

  const std::vector<Eigen::Vector3d>& points() const { return points_; }
  /// How many readings each point stands for.
  const std::vector<std::uint32_t>& weights() const { return weights_; }
  std::size_t size() const { return points_.size(); }
  std::size_t capacity() const { return capacity_; }
  double spacing() const { return spacing_; }
  /// Compactions so far (each one changes `points()` beyond the last point added).
  std::uint64_t merges() const { return merges_; }
  /// Readings offered since the last Clear, kept or not.
  std::uint64_t offered() const { return offered_; }

 private:
  using CellKey = std::uint64_t;
  CellKey KeyOf(long long cx, long long cy, long long cz) const;
  long long CellOf(double v) const;
  void Insert(std::size_t index);
  void Rebuild();
  void Compact();

  std::size_t capacity_;
  double startSpacing_;
  double spacing_;
  double cellSize_;  // twice the spacing: a neighbour within the spacing lies in 8 cells
  std::vector<Eigen::Vector3d> points_;
  std::vector<std::uint32_t> weights_;
  std::vector<std::int32_t> next_;  // the next point in the same cell, -1 at the end
  std::unordered_map<CellKey, std::int32_t> heads_;
  std::uint64_t merges_ = 0;
  std::uint64_t offered_ = 0;
};

}  // namespace tolvane::magcal
