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

TEST(CoverageMap, GapsAndWobbleOfKnownPointSets) {
  struct Case {
    const char* name;
    std::function<void(CoverageMap&)> fill;
    double gaps, wobble, tolerance;
    std::size_t filled;
  };
  const Case cases[] = {
      {"nothing", [](CoverageMap&) {}, 100.0, 100.0, 0.0, 0},
      {"three in every region",
       [](CoverageMap& m) {
         for (int k = 0; k < 3; ++k)
           for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) m.Add(RegionCentre(r));
       },
       0.0, 0.0, 1e-9, 100},
      {"one in every region",
       [](CoverageMap& m) {
         for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) m.Add(RegionCentre(r));
       },
       0.0, 0.0, 1e-9, 100},
      {"strays: one point in each of four regions far apart, two in a fifth",
       [](CoverageMap& m) {
         for (const std::size_t r : {99, 25, 40, 67}) m.Add(RegionCentre(r));
         m.Add(RegionCentre(8));
         m.Add(RegionCentre(8));
       },
       95.0 + 4.0 * 2.0 / 3.0 + 1.0 / 3.0, -1.0, 0.0, 5},
      {"every region, shifted by 5 % of the radius",
       [](CoverageMap& m) {
         for (int k = 0; k < 3; ++k)
           for (std::size_t r = 0; r < CoverageMap::kRegions; ++r)
             m.Add(RegionCentre(r) + Eigen::Vector3d(0.0, 0.03, 0.04));
       },
       0.0, 5.0, 1e-6, 100},
      {"the northern hemisphere, densely",
       [](CoverageMap& m) {
         for (int i = 0; i < 2000; ++i) {
           const double z = (i + 0.5) / 2000.0;
           m.Add(Direction(z, i * 137.508));
         }
       },
       50.0, 50.0, 3.0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverageMap map;
    c.fill(map);
    EXPECT_NEAR(map.GapsPercent(), c.gaps, c.tolerance + 1e-9);
    if (c.wobble >= 0.0) {
      EXPECT_NEAR(map.WobblePercent(), c.wobble, c.tolerance + 1e-9);
    }
    EXPECT_EQ(map.Filled(), c.filled);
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
