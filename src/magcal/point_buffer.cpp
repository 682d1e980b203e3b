// The thinned point buffer: a hash grid of cells twice the spacing wide finds the neighbours.
#include "magcal/point_buffer.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tolvane::magcal {

PointBuffer::PointBuffer(std::size_t capacity, double spacingGauss)
    : capacity_(std::max<std::size_t>(capacity, 16)),
      startSpacing_(spacingGauss > 0.0 ? spacingGauss : kDefaultSpacingGauss),
      spacing_(startSpacing_),
      cellSize_(2.0 * startSpacing_) {
  points_.reserve(capacity_);
  weights_.reserve(capacity_);
  next_.reserve(capacity_);
  heads_.reserve(capacity_ * 2);
}

PointBuffer::CellKey PointBuffer::KeyOf(long long cx, long long cy, long long cz) const {
  // 21 bits per axis, wrapped: far-apart cells may share a key, which only costs a comparison.
  constexpr CellKey kMask = (CellKey{1} << 21) - 1;
  return (static_cast<CellKey>(cx) & kMask) | ((static_cast<CellKey>(cy) & kMask) << 21) |
         ((static_cast<CellKey>(cz) & kMask) << 42);
}

long long PointBuffer::CellOf(double v) const {
  return static_cast<long long>(std::floor(v / cellSize_));
}

void PointBuffer::Insert(std::size_t index) {
  const Eigen::Vector3d& p = points_[index];
  const CellKey key = KeyOf(CellOf(p.x()), CellOf(p.y()), CellOf(p.z()));
  auto [it, inserted] = heads_.try_emplace(key, static_cast<std::int32_t>(index));
  next_[index] = inserted ? -1 : it->second;
  if (!inserted) it->second = static_cast<std::int32_t>(index);
}

void PointBuffer::Rebuild() {
  heads_.clear();
  next_.assign(points_.size(), -1);
  for (std::size_t i = 0; i < points_.size(); ++i) Insert(i);
}

bool PointBuffer::Add(const Eigen::Vector3d& reading) {
  ++offered_;
  if (!reading.allFinite()) return false;
  const double limit2 = spacing_ * spacing_;
  // A slowly turning module reads close to the point it gave last.
  if (!points_.empty() && (points_.back() - reading).squaredNorm() < limit2) return false;
  // Within the spacing means within the 2 x 2 x 2 cells nearest to the reading.
  long long lo[3];
  for (int a = 0; a < 3; ++a) {
    const double scaled = reading[a] / cellSize_;
    const double cell = std::floor(scaled);
    lo[a] = static_cast<long long>(cell) - (scaled - cell < 0.5 ? 1 : 0);
  }
  for (long long dx = 0; dx < 2; ++dx)
    for (long long dy = 0; dy < 2; ++dy)
      for (long long dz = 0; dz < 2; ++dz) {
        const auto it = heads_.find(KeyOf(lo[0] + dx, lo[1] + dy, lo[2] + dz));
        if (it == heads_.end()) continue;
        for (std::int32_t i = it->second; i >= 0; i = next_[static_cast<std::size_t>(i)]) {
          if ((points_[static_cast<std::size_t>(i)] - reading).squaredNorm() < limit2) return false;
        }
      }
  if (points_.size() >= capacity_) {
    Compact();
    // The spacing grew: the reading may now lie too close to a merged point.
    const double grown2 = spacing_ * spacing_;
    for (const auto& p : points_)
      if ((p - reading).squaredNorm() < grown2) return false;
  }
  points_.push_back(reading);
  weights_.push_back(1);
  next_.push_back(-1);
  Insert(points_.size() - 1);
  return true;
}

void PointBuffer::Compact() {
  ++merges_;
  const std::size_t target = capacity_ - capacity_ / 8;
  double radius = cellSize_;
  double farthestMerged = spacing_;
  while (points_.size() > target) {
    // Every pair closer than `radius`, from a grid of cells `radius` wide (27 cells each).
    std::unordered_map<CellKey, std::vector<std::int32_t>> cells;
    cells.reserve(points_.size() * 2);
    auto cellOf = [&](double v) { return static_cast<long long>(std::floor(v / radius)); };
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const auto& p = points_[i];
      cells[KeyOf(cellOf(p.x()), cellOf(p.y()), cellOf(p.z()))].push_back(
          static_cast<std::int32_t>(i));
    }
    std::vector<std::tuple<double, std::int32_t, std::int32_t>> pairs;
    const double r2 = radius * radius;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const auto& p = points_[i];
      const long long c[3] = {cellOf(p.x()), cellOf(p.y()), cellOf(p.z())};
      for (long long dx = -1; dx <= 1; ++dx)
        for (long long dy = -1; dy <= 1; ++dy)
          for (long long dz = -1; dz <= 1; ++dz) {
            const auto it = cells.find(KeyOf(c[0] + dx, c[1] + dy, c[2] + dz));
            if (it == cells.end()) continue;
            for (const std::int32_t j : it->second) {
              if (static_cast<std::size_t>(j) <= i) continue;
              const double d2 = (points_[static_cast<std::size_t>(j)] - p).squaredNorm();
              if (d2 < r2) pairs.emplace_back(d2, static_cast<std::int32_t>(i), j);
            }
          }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<char> used(points_.size(), 0);
    std::vector<char> gone(points_.size(), 0);
    std::size_t remaining = points_.size();
    for (const auto& [d2, i, j] : pairs) {
      if (remaining <= target) break;
      const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
      if (used[a] || used[b]) continue;
      used[a] = used[b] = 1;
      const double wa = weights_[a], wb = weights_[b];
      points_[a] = (points_[a] * wa + points_[b] * wb) / (wa + wb);
      weights_[a] += weights_[b];
      gone[b] = 1;
      --remaining;
      farthestMerged = std::max(farthestMerged, std::sqrt(d2));
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < points_.size(); ++r) {
      if (gone[r]) continue;
      points_[w] = points_[r];
      weights_[w] = weights_[r];
      ++w;
    }
    points_.resize(w);
    weights_.resize(w);
    radius *= 2.0;
  }
  spacing_ = farthestMerged;
  cellSize_ = 2.0 * spacing_;
  Rebuild();
}

void PointBuffer::Clear() {
  points_.clear();
  weights_.clear();
  next_.clear();
  heads_.clear();
  offered_ = 0;
  spacing_ = startSpacing_;
  cellSize_ = 2.0 * spacing_;
}

}  // namespace tolvane::magcal
