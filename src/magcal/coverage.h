// The sphere of directions cut into 100 regions of equal area, and which of them the corrected
// readings reach.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <vector>

namespace tolvane::magcal {

/// Two polar caps and four bands of 15, 34, 34 and 15 regions, all of area 4π/100. Regions are
/// numbered from the north cap (+Z) southwards, each band eastwards from +X.
class CoverageMap {
 public:
  static constexpr std::size_t kRegions = 100;
  static constexpr std::size_t kRings = 6;

  /// One ring of regions: the band between two heights on the unit sphere (z from `zLow` to
  /// `zHigh`), cut into `count` equal sectors, the first one starting at azimuth 0.
  struct Ring {
    double zLow, zHigh;
    std::size_t first, count;
  };
  static const std::array<Ring, kRings>& Rings();

  /// The region a direction falls in (any length above zero; zero gives the north cap).
  static std::size_t RegionOf(const Eigen::Vector3d& direction);
  /// The ring of a region.
  static const Ring& RingOf(std::size_t region);

  /// Counts `corrected` (a corrected reading divided by the field: about unit length) in its
  /// region. Non-finite values are ignored.
  void Add(const Eigen::Vector3d& corrected);
  void Reset();

  std::size_t Count(std::size_t region) const { return counts_[region]; }
  std::size_t Filled() const;
  std::size_t Total() const { return total_; }

  /// The regions that share an edge or a corner with `region`: east and west in its band, and
  /// those of the bands above and below whose azimuths overlap its own.
  static const std::vector<std::size_t>& Neighbours(std::size_t region);

  /// The centroid of a region's surface on the unit sphere: where the mean of points spread
  /// evenly over the region lies (a little inside the sphere).
  static const Eigen::Vector3d& IdealCentre(std::size_t region);

  /// Share of the sphere not yet reached, percent: the sum over the regions of a weight by
  /// the points it holds (none 1, one 0.2, two or three 0.01, more 0) over the number of
  /// regions. A region with a point or two counts in part: that is a stray, not coverage.
  double GapsPercent() const;
  /// How far the filled regions' centroids lie off where they would lie on the sphere, as a
  /// mean: the length of the mean over the filled regions of (centroid - IdealCentre), as
  /// percent of the radius. Each region's own centre is taken away, so a sphere reached only
  /// in part shows nothing here while a lopsided cloud or a wrong offset does.
  double WobblePercent() const;

 private:
  std::array<std::size_t, kRegions> counts_{};
  std::array<Eigen::Vector3d, kRegions> sums_{};
  std::size_t total_ = 0;
};

}  // namespace tolvane::magcal
