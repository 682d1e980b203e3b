// The region table: ring k ends where the area above it, 2π(1 - z), holds its share of regions.
#include "magcal/coverage.h"

#include <cmath>
#include <numbers>

namespace tolvane::magcal {

const std::array<CoverageMap::Ring, CoverageMap::kRings>& CoverageMap::Rings() {
  // Cumulative regions 1, 16, 50, 84, 99, 100 give z = 1 - 2 * n / 100.
  static const std::array<Ring, kRings> kTable{{{0.98, 1.0, 0, 1},
                                                {0.68, 0.98, 1, 15},
                                                {0.0, 0.68, 16, 34},
                                                {-0.68, 0.0, 50, 34},
                                                {-0.98, -0.68, 84, 15},
                                                {-1.0, -0.98, 99, 1}}};
  return kTable;
}

std::size_t CoverageMap::RegionOf(const Eigen::Vector3d& direction) {
  const double n = direction.norm();
  if (!(n > 0.0)) return 0;
  const double z = direction.z() / n;
  const auto& rings = Rings();
  std::size_t k = 0;
  while (k + 1 < kRings && z < rings[k].zLow) ++k;
  const Ring& ring = rings[k];
  if (ring.count == 1) return ring.first;
  double azimuth = std::atan2(direction.y(), direction.x());
  if (azimuth < 0.0) azimuth += 2.0 * std::numbers::pi;
  auto sector = static_cast<std::size_t>(azimuth / (2.0 * std::numbers::pi) *
                                         static_cast<double>(ring.count));
  if (sector >= ring.count) sector = ring.count - 1;
  return ring.first + sector;
}

const CoverageMap::Ring& CoverageMap::RingOf(std::size_t region) {
  const auto& rings = Rings();
  for (const Ring& ring : rings) {
    if (region < ring.first + ring.count) return ring;
  }
  return rings.back();
}

void CoverageMap::Add(const Eigen::Vector3d& corrected) {
  if (!corrected.allFinite()) return;
  const std::size_t r = RegionOf(corrected);
  if (counts_[r] == 0) sums_[r].setZero();
  ++counts_[r];
  sums_[r] += corrected;
  ++total_;
}

void CoverageMap::Reset() {
  counts_.fill(0);
  total_ = 0;
}

std::size_t CoverageMap::Filled() const {
  std::size_t filled = 0;
  for (const std::size_t c : counts_) filled += c > 0;
  return filled;
}

double CoverageMap::GapsPercent() const {
  double gaps = 0.0;
  for (const std::size_t c : counts_) {
    gaps += c == 0 ? 1.0 : c == 1 ? 2.0 / 3.0 : c == 2 ? 1.0 / 3.0 : 0.0;
  }
  return 100.0 * gaps / static_cast<double>(kRegions);
}

double CoverageMap::WobblePercent() const {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  std::size_t filled = 0;
  for (std::size_t r = 0; r < kRegions; ++r) {
    if (counts_[r] == 0) continue;
    mean += sums_[r] / static_cast<double>(counts_[r]);
    ++filled;
  }
  if (filled == 0) return 100.0;
  return 100.0 * (mean / static_cast<double>(filled)).norm();
}

}  // namespace tolvane::magcal
