// The thinned point buffer: hash grids of cells twice the spacing (and twice the confirming
// distance) wide find the neighbours.
#include "magcal/point_buffer.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tolvane::magcal {

PointBuffer::PointBuffer(std::size_t capacity, double spacingGauss)
    : capacity_(std::max<std::size_t>(capacity, 16)),
      startSpacing_(spacingGauss > 0.0 ? spacingGauss : kDefaultSpacingGauss),
      spacing_(startSpacing_) {
  points_.reserve(capacity_);
  weights_.reserve(capacity_);
  times_.reserve(capacity_);
  near_.cellSize = 2.0 * spacing_;
  confirm_.cellSize = 2.0 * ConfirmDistance();
  waiting_.reserve(kWaiting);
}

PointBuffer::CellKey PointBuffer::KeyOf(long long cx, long long cy, long long cz) {
  // 21 bits per axis, wrapped: far-apart cells may share a key, which only costs a comparison.
  constexpr CellKey kMask = (CellKey{1} << 21) - 1;
  return (static_cast<CellKey>(cx) & kMask) | ((static_cast<CellKey>(cy) & kMask) << 21) |
         ((static_cast<CellKey>(cz) & kMask) << 42);
}

void PointBuffer::Grid::Insert(const std::vector<Eigen::Vector3d>& points, std::size_t index) {
  const Eigen::Vector3d& p = points[index];
  const auto cell = [this](double v) { return static_cast<long long>(std::floor(v / cellSize)); };
  const CellKey key = KeyOf(cell(p.x()), cell(p.y()), cell(p.z()));
  if (next.size() <= index) next.resize(index + 1, -1);
  auto [it, inserted] = heads.try_emplace(key, static_cast<std::int32_t>(index));
  next[index] = inserted ? -1 : it->second;
  if (!inserted) it->second = static_cast<std::int32_t>(index);
}

void PointBuffer::Grid::Rebuild(const std::vector<Eigen::Vector3d>& points, double size) {
  cellSize = size;
  heads.clear();
  next.assign(points.size(), -1);
  for (std::size_t i = 0; i < points.size(); ++i) Insert(points, i);
}

bool PointBuffer::Grid::AnyWithin(const std::vector<Eigen::Vector3d>& points,
                                  const Eigen::Vector3d& at, double radius) const {
  const double limit2 = radius * radius;
  // Within half a cell means within the 2 x 2 x 2 cells nearest to the reading.
  long long lo[3];
  for (int a = 0; a < 3; ++a) {
    const double scaled = at[a] / cellSize;
    const double cell = std::floor(scaled);
    lo[a] = static_cast<long long>(cell) - (scaled - cell < 0.5 ? 1 : 0);
  }
  for (long long dx = 0; dx < 2; ++dx)
    for (long long dy = 0; dy < 2; ++dy)
      for (long long dz = 0; dz < 2; ++dz) {
        const auto it = heads.find(KeyOf(lo[0] + dx, lo[1] + dy, lo[2] + dz));
        if (it == heads.end()) continue;
        for (std::int32_t i = it->second; i >= 0; i = next[static_cast<std::size_t>(i)]) {
          if ((points[static_cast<std::size_t>(i)] - at).squaredNorm() < limit2) return true;
        }
      }
  return false;
}

std::size_t PointBuffer::Add(const Eigen::Vector3d& reading, double time) {
  ++offered_;
  if (!reading.allFinite()) return 0;
  // A slowly turning module reads close to the point it gave last.
  if (!points_.empty() && (points_.back() - reading).squaredNorm() < spacing_ * spacing_) return 0;
  if (near_.AnyWithin(points_, reading, spacing_)) return 0;
  const double confirmDistance = ConfirmDistance();
  bool confirmed = confirm_.AnyWithin(points_, reading, confirmDistance);
  std::size_t kept = 0;
  // The waiting readings this one confirms count now, oldest first (the list is in the order
  // they came); each confirms it too.
  const double confirm2 = confirmDistance * confirmDistance;
  std::vector<Waiting> promoted;
  for (std::size_t k = 0; k < waiting_.size();) {
    if ((waiting_[k].reading - reading).squaredNorm() < confirm2) {
      promoted.push_back(waiting_[k]);
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
  for (const Waiting& w : promoted) {
    confirmed = true;
    kept += Keep(w.reading, w.time) ? 1 : 0;
  }
  if (!confirmed) {
    if (waiting_.size() >= kWaiting) {
      waiting_.erase(waiting_.begin());
      ++dropped_;
    }
    waiting_.push_back({reading, time});
    return 0;
  }
  return kept + (Keep(reading, time) ? 1 : 0);
}

bool PointBuffer::Keep(const Eigen::Vector3d& reading, double time) {
  if (near_.AnyWithin(points_, reading, spacing_)) return false;
  if (points_.size() >= capacity_) {
    Compact();
    // The spacing grew: the reading may now lie too close to a merged point.
    const double grown2 = spacing_ * spacing_;
    for (const auto& p : points_)
      if ((p - reading).squaredNorm() < grown2) return false;
  }
  points_.push_back(reading);
  weights_.push_back(1);
  times_.push_back(time);
  near_.Insert(points_, points_.size() - 1);
  confirm_.Insert(points_, points_.size() - 1);
  return true;
}

void PointBuffer::Compact() {
  ++merges_;
  const std::size_t target = capacity_ - capacity_ / 8;
  double radius = near_.cellSize;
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
      times_[a] = (times_[a] * wa + times_[b] * wb) / (wa + wb);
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
      times_[w] = times_[r];
      ++w;
    }
    points_.resize(w);
    weights_.resize(w);
    times_.resize(w);
    radius *= 2.0;
  }
  spacing_ = farthestMerged;
  near_.Rebuild(points_, 2.0 * spacing_);
  confirm_.Rebuild(points_, 2.0 * ConfirmDistance());
}

void PointBuffer::Clear() {
  points_.clear();
  weights_.clear();
  times_.clear();
  waiting_.clear();
  offered_ = 0;
  dropped_ = 0;
  spacing_ = startSpacing_;
  near_.Rebuild(points_, 2.0 * spacing_);
  confirm_.Rebuild(points_, 2.0 * ConfirmDistance());
}

}  // namespace tolvane::magcal
