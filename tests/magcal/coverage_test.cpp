// The regions of the sphere of directions, and the gaps and wobble figures of known point sets.
#include "magcal/coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::magcal {
namespace {

Eigen::Vector3d Direction(double z, double azimuthDeg) {
  const double a = azimuthDeg * std::numbers::pi / 180.0, s = std::sqrt(1.0 - z * z);
  return {s * std::cos(a), s * std::sin(a), z};
}

// The middle of a region on the sphere.
Eigen::Vector3d RegionCentre(std::size_t region) {
  const auto& ring = CoverageMap::RingOf(region);
  const double z = ring.count == 1 ? (ring.zLow > 0 ? 1.0 : -1.0) : 0.5 * (ring.zLow + ring.zHigh);
  return Direction(z, (static_cast<double>(region - ring.first) + 0.5) * 360.0 /
                          static_cast<double>(ring.count));
}

TEST(CoverageMap, RegionsAreEqualInAreaAndFoundByDirection) {
  std::size_t next = 0;
  for (const auto& ring : CoverageMap::Rings()) {
    EXPECT_EQ(ring.first, next);
    next += ring.count;
    EXPECT_NEAR(2.0 * std::numbers::pi * (ring.zHigh - ring.zLow),
                4.0 * std::numbers::pi * static_cast<double>(ring.count) / 100.0, 1e-12);
  }
  EXPECT_EQ(next, CoverageMap::kRegions);
  struct Case {
    Eigen::Vector3d direction;
    std::size_t region;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0},
      {{0, 0, -3}, 99},
      {Direction(0.99, 200), 0},
      {Direction(0.9, 1), 1},
      {Direction(0.9, 359), 15},
      {Direction(0.5, 0), 16},
      {Direction(0.5, 180 + 1), 16 + 17},
      {Direction(0.0, 90), 16 + 8},  // z = 0 belongs to the band above
      {Direction(-0.5, 10), 50},
      {Direction(-0.9, 359.9), 98},
      {Direction(-0.99, 45), 99},
      {{-1, 1e-12, 0}, 16 + 16},   // azimuth just under 180 degrees
      {{-1, -1e-12, 0}, 16 + 17},  // and just over
      {{0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoverageMap::RegionOf(c.direction), c.region) << c.direction.transpose();
  }
  for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
    EXPECT_EQ(CoverageMap::RegionOf(RegionCentre(r)), r);
  }
}

// `count` directions spread evenly (a spiral) over the heights from `zLow` to `zHigh`, moved by
// `shift`.
void Spiral(CoverageMap& map, int count, double zLow, double zHigh,
            const Eigen::Vector3d& shift = Eigen::Vector3d::Zero()) {
  for (int i = 0; i < count; ++i) {
    const double z = zLow + (zHigh - zLow) * (i + 0.5) / count;
    map.Add(Direction(z, i * 137.508) + shift);
  }
}

// Gaps weigh each region by its points (none 1, one 0.2, two or three 0.01); wobble takes each
// filled region's ideal centre away, so that coverage alone never shows as wobble.
TEST(CoverageMap, GapsAndWobbleOfKnownPointSets) {
  struct Case {
    const char* name;
    std::function<void(CoverageMap&)> fill;
    double gaps, gapsTolerance;
    double wobble, wobbleTolerance;  // wobble < 0: not checked
    std::size_t filled;
  };
  const Case cases[] = {
      {"nothing", [](CoverageMap&) {}, 100.0, 0.0, 100.0, 0.0, 0},
      {"the whole sphere, densely", [](CoverageMap& m) { Spiral(m, 20000, -1.0, 1.0); }, 0.0, 0.0,
       0.0, 0.02, 100},
      {"one, two, three and four points in four regions",
       [](CoverageMap& m) {
         const std::size_t regions[4] = {99, 25, 40, 67};
         for (std::size_t k = 0; k < 4; ++k)
           for (std::size_t n = 0; n <= k; ++n) m.Add(RegionCentre(regions[k]));
       },
       96.0 + 0.2 + 0.01 + 0.01, 1e-9, -1.0, 0.0, 4},
      {"one point at each region's middle",
       [](CoverageMap& m) {
         for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) m.Add(RegionCentre(r));
       },
       20.0, 1e-9, 0.0, 0.01, 100},
      // A wrong offset shows as a third of it: a region's points lie off its centre by the
      // offset's radial part.
      {"the whole sphere, off centre by 5 % of the radius",
       [](CoverageMap& m) { Spiral(m, 20000, -1.0, 1.0, Eigen::Vector3d(0.0, 0.03, 0.04)); }, 0.0,
       0.0, 5.0 / 3.0, 0.3, 100},
      {"the northern hemisphere, densely", [](CoverageMap& m) { Spiral(m, 10000, 0.0, 1.0); }, 50.0,
       1e-9, 0.0, 0.02, 50},
      // The regions just above z = -0.7 hold points only at their top.
      {"85 %: above z = -0.7, densely", [](CoverageMap& m) { Spiral(m, 17000, -0.7, 1.0); }, 1.0,
       1e-9, 2.1, 0.1, 99},
      {"120 readings over the whole sphere", [](CoverageMap& m) { Spiral(m, 120, -1.0, 1.0); },
       24.0, 2.0, 0.0, 1.5, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverageMap map;
    c.fill(map);
    EXPECT_NEAR(map.GapsPercent(), c.gaps, c.gapsTolerance + 1e-9);
    if (c.wobble >= 0.0) {
      EXPECT_NEAR(map.WobblePercent(), c.wobble, c.wobbleTolerance + 1e-9);
    }
    EXPECT_EQ(map.Filled(), c.filled);
  }
}

TEST(CoverageMap, IdealCentresAreTheRegionsCentroids) {
  // Every region's centroid by sampling its surface evenly, against the closed form.
  for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
    SCOPED_TRACE(r);
    const auto& ring = CoverageMap::RingOf(r);
    const double width = 360.0 / static_cast<double>(ring.count);
    const double a0 = width * static_cast<double>(r - ring.first);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    constexpr int kSteps = 60;
    for (int i = 0; i < kSteps; ++i)
      for (int j = 0; j < kSteps; ++j) {
        const double z = ring.zLow + (ring.zHigh - ring.zLow) * (i + 0.5) / kSteps;
        sum += Direction(z, a0 + width * (j + 0.5) / kSteps);  // equal z steps: equal areas
      }
    const Eigen::Vector3d centre = sum / (kSteps * kSteps);
    EXPECT_LT((CoverageMap::IdealCentre(r) - centre).norm(), 2e-4)
        << CoverageMap::IdealCentre(r).transpose() << " vs " << centre.transpose();
    EXPECT_LT(CoverageMap::IdealCentre(r).norm(), 1.0);
  }
}

TEST(CoverageMap, NeighboursAreMutualAndTouch) {
  for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
    const auto& list = CoverageMap::Neighbours(r);
    EXPECT_GE(list.size(), 3u) << r;
    for (const std::size_t n : list) {
      const auto& back = CoverageMap::Neighbours(n);
      EXPECT_NE(std::find(back.begin(), back.end(), r), back.end()) << r << " and " << n;
      // Neighbours' centres lie close on the sphere: within about two regions' width.
      EXPECT_GT(RegionCentre(r).normalized().dot(RegionCentre(n).normalized()), 0.6)
          << r << " and " << n;
    }
  }
  EXPECT_EQ(CoverageMap::Neighbours(0).size(), 15u);  // the north cap touches its whole band
}

}  // namespace
}  // namespace tolvane::magcal
