// The magnetic readings kept for a calibration: spread out over the surface they lie on, a
// bounded number of them, with constant work per reading on average.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tolvane::magcal {

/// Readings thinned to an even spread. A reading is kept only when no kept point lies within
/// `spacing()` of it, and only once a neighbour confirms it: a kept point or another reading
/// within `ConfirmDistance()`. Until then it waits among the last `kWaiting` such
/// readings, so that a lone wild reading (a glitch on the line, a spike) never counts, while a
/// turning module confirms each new reading by the one before it. When the buffer is full the
/// closest pairs are merged (each pair into its weighted mean) until an eighth of the room is
/// free again, and the spacing grows to the farthest pair merged, so that a covered area stops
/// taking points. Readings are in gauss; each point carries the time it was read (a merged
/// point the weighted mean of its readings' times).
class PointBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;
  static constexpr double kDefaultSpacingGauss = 0.01;  ///< 1 µT
  /// A reading counts once another lies within this many spacings of it, or within
  /// `kConfirmGauss` (8 µT: a module turned at 150 °/s read at 50 Hz moves 3 µT a reading).
  static constexpr double kConfirmFactor = 5.0;
  static constexpr double kConfirmGauss = 0.08;
  /// Readings waiting for a neighbour; the oldest gives way.
  static constexpr std::size_t kWaiting = 64;

  explicit PointBuffer(std::size_t capacity = kDefaultCapacity,
                       double spacingGauss = kDefaultSpacingGauss);

  /// Offers one reading read at `time` (any unit that grows with time; the count of readings
  /// offered before it when not given). Returns how many points were kept: the waiting
  /// readings it confirmed and the reading itself, appended to `points()` in that order. None
  /// when a kept point lies closer than the spacing, the reading waits for a neighbour, or it
  /// is not finite. A merge may reorder and shrink `points()`; `merges()` counts them so that a
  /// caller can tell.
  std::size_t Add(const Eigen::Vector3d& reading, double time);
  std::size_t Add(const Eigen::Vector3d& reading) {
    return Add(reading, static_cast<double>(offered_));
  }

  /// Forgets every point, the waiting readings and the count of readings, and returns to the
  /// starting spacing.
  void Clear();

  const std::vector<Eigen::Vector3d>& points() const { return points_; }
  /// How many readings each point stands for.
  const std::vector<std::uint32_t>& weights() const { return weights_; }
  /// When each point was read.
  const std::vector<double>& times() const { return times_; }
  std::size_t size() const { return points_.size(); }
  std::size_t capacity() const { return capacity_; }
  double spacing() const { return spacing_; }
  /// Compactions so far (each one changes `points()` beyond the last point added).
  std::uint64_t merges() const { return merges_; }
  /// Readings offered since the last Clear, kept or not.
  std::uint64_t offered() const { return offered_; }
  double ConfirmDistance() const { return std::max(kConfirmFactor * spacing_, kConfirmGauss); }
  /// Readings waiting for a neighbour now.
  std::size_t waiting() const { return waiting_.size(); }
  /// Readings no neighbour confirmed: those waiting and those that gave way, since Clear.
  std::uint64_t unconfirmed() const { return dropped_ + waiting_.size(); }

 private:
  using CellKey = std::uint64_t;

  // Kept points by cell: a reading's neighbours within half the cell size lie in the 2 x 2 x 2
  // cells nearest to it.
  struct Grid {
    double cellSize = 1.0;
    std::unordered_map<CellKey, std::int32_t> heads;
    std::vector<std::int32_t> next;  // the next point in the same cell, -1 at the end
    void Insert(const std::vector<Eigen::Vector3d>& points, std::size_t index);
    void Rebuild(const std::vector<Eigen::Vector3d>& points, double size);
    bool AnyWithin(const std::vector<Eigen::Vector3d>& points, const Eigen::Vector3d& at,
                   double radius) const;
  };
  struct Waiting {
    Eigen::Vector3d reading;
    double time;
  };

  static CellKey KeyOf(long long cx, long long cy, long long cz);
  bool Keep(const Eigen::Vector3d& reading, double time);
  void Compact();

  std::size_t capacity_;
  double startSpacing_;
  double spacing_;
  std::vector<Eigen::Vector3d> points_;
  std::vector<std::uint32_t> weights_;
  std::vector<double> times_;
  Grid near_;                     // cells twice the spacing wide
  Grid confirm_;                  // cells twice the confirming distance wide
  std::vector<Waiting> waiting_;  // oldest first
  std::uint64_t merges_ = 0;
  std::uint64_t offered_ = 0;
  std::uint64_t dropped_ = 0;  // waiting readings that gave way unconfirmed
};

}  // namespace tolvane::magcal
