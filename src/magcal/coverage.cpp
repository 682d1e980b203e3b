// The region table: ring k ends where the area above it, 2π(1 - z), holds its share of regions.
#include "magcal/coverage.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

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

const std::vector<std::size_t>& CoverageMap::Neighbours(std::size_t region) {
  static const std::array<std::vector<std::size_t>, kRegions> kTable = [] {
    std::array<std::vector<std::size_t>, kRegions> table;
    const auto& rings = Rings();
    // A region's azimuth span as fractions of the full turn.
    const auto span = [](const Ring& ring, std::size_t r) {
      const double n = static_cast<double>(ring.count);
      const double s = static_cast<double>(r - ring.first);
      return std::pair<double, double>{s / n, (s + 1.0) / n};
    };
    for (std::size_t k = 0; k < kRings; ++k) {
      const Ring& ring = rings[k];
      for (std::size_t r = ring.first; r < ring.first + ring.count; ++r) {
        std::vector<std::size_t>& list = table[r];
        if (ring.count > 1) {  // east and west in the same band
          list.push_back(ring.first + (r - ring.first + 1) % ring.count);
          list.push_back(ring.first + (r - ring.first + ring.count - 1) % ring.count);
        }
        const auto [a0, a1] = span(ring, r);
        for (const std::size_t j : {k - 1, k + 1}) {  // k - 1 wraps past the end for k = 0
          if (j >= kRings) continue;
          const Ring& other = rings[j];
          for (std::size_t o = other.first; o < other.first + other.count; ++o) {
            const auto [b0, b1] = span(other, o);
            if (b0 < a1 && a0 < b1) list.push_back(o);
          }
        }
      }
    }
    return table;
  }();
  return kTable[region];
}

const Eigen::Vector3d& CoverageMap::IdealCentre(std::size_t region) {
  static const std::array<Eigen::Vector3d, kRegions> kTable = [] {
    std::array<Eigen::Vector3d, kRegions> table;
    // Over z in [a, b] and azimuth in [p, q] the area is (b - a)(q - p); the integrals of z,
    // x and y are (b^2 - a^2)(q - p) / 2, S (sin q - sin p) and S (cos p - cos q), with S the
    // integral of sqrt(1 - z^2): (z sqrt(1 - z^2) + asin z) / 2 between a and b.
    const auto root = [](double z) {
      return 0.5 * (z * std::sqrt(std::max(0.0, 1.0 - z * z)) + std::asin(z));
    };
    for (const Ring& ring : Rings()) {
      const double a = ring.zLow, b = ring.zHigh;
      const double s = root(b) - root(a);
      const double width = 2.0 * std::numbers::pi / static_cast<double>(ring.count);
      for (std::size_t k = 0; k < ring.count; ++k) {
        const double p = width * static_cast<double>(k), q = p + width;
        const double area = (b - a) * width;
        Eigen::Vector3d c((ring.count == 1 ? 0.0 : s * (std::sin(q) - std::sin(p))) / area,
                          (ring.count == 1 ? 0.0 : s * (std::cos(p) - std::cos(q))) / area,
                          0.5 * (a + b));
        table[ring.first + k] = c;
      }
    }
    return table;
  }();
  return kTable[region];
}

double CoverageMap::GapsPercent() const {
  double gaps = 0.0;
  for (const std::size_t c : counts_) gaps += c == 0 ? 1.0 : c == 1 ? 0.2 : c <= 3 ? 0.01 : 0.0;
  return 100.0 * gaps / static_cast<double>(kRegions);
}

double CoverageMap::WobblePercent() const {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  std::size_t filled = 0;
  for (std::size_t r = 0; r < kRegions; ++r) {
    if (counts_[r] == 0) continue;
    mean += sums_[r] / static_cast<double>(counts_[r]) - IdealCentre(r);
    ++filled;
  }
  if (filled == 0) return 100.0;
  return 100.0 * (mean / static_cast<double>(filled)).norm();
}

}  // namespace tolvane::magcal
