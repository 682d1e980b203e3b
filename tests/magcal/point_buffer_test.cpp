// Thinning, the bound on the kept points and the merging of the closest pairs.
#include "magcal/point_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "distorted_points.h"

namespace tolvane::magcal {
namespace {

double ClosestPair(const std::vector<Eigen::Vector3d>& points) {
  double best = 1e300;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j)
      best = std::min(best, (points[i] - points[j]).norm());
  return best;
}

TEST(PointBuffer, KeepsOnlyReadingsFartherThanTheSpacing) {
  PointBuffer buffer(100, 0.01);
  struct Step {
    Eigen::Vector3d reading;
    bool kept;
  };
  const Step steps[] = {
      {{0.3, 0.0, 0.0}, true},
      {{0.3, 0.0, 0.0}, false},    // the same again
      {{0.305, 0.0, 0.0}, false},  // within the spacing of the last
      {{0.32, 0.0, 0.0}, true},    // far enough
      {{0.309, 0.0, 0.0}, false},  // within the spacing of an older point, not the last
      {{0.0, 0.3, 0.0}, true},
      {{0.315, 0.0, 0.0}, false},   // between two kept points, near both
      {{0.3, 0.0, -0.0101}, true},  // just past the spacing across a cell boundary
      {{std::nan(""), 0.0, 0.0}, false},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(buffer.Add(s.reading), s.kept);
  }
  EXPECT_EQ(buffer.size(), 4u);
  EXPECT_EQ(buffer.offered(), 9u);
  for (int k = 0; k < 1000; ++k) buffer.Add({0.0, 0.3, 0.0});
  EXPECT_EQ(buffer.size(), 4u) << "a module at rest keeps one point";
}

TEST(PointBuffer, FullBufferMergesClosestPairsAndStaysEvenlySpread) {
  // Readings along a slow random walk over the whole sphere, many more than fit.
  PointBuffer buffer(300, 0.002);
  const auto points = testing::DistortedPoints(30000, testing::Distortion(), nullptr, 3);
  std::uint64_t kept = 0;
  for (const auto& p : points) kept += buffer.Add(p);
  EXPECT_LE(buffer.size(), buffer.capacity());
  EXPECT_GE(buffer.size(), buffer.capacity() - buffer.capacity() / 8);
  EXPECT_GT(buffer.merges(), 0u);
  EXPECT_GT(buffer.spacing(), 0.002);
  std::uint64_t weight = 0;
  for (auto w : buffer.weights()) weight += w;
  EXPECT_EQ(weight, kept) << "every kept reading is in one point";
  // Merging the closest pairs leaves no two points much closer than the grown spacing.
  EXPECT_GT(ClosestPair(buffer.points()), 0.5 * buffer.spacing());
  // The buffer never takes a reading within the grown spacing of a point.
  const double before = static_cast<double>(buffer.size());
  const Eigen::Vector3d near =
      buffer.points()[10] + Eigen::Vector3d(0.4, 0.0, 0.0) * buffer.spacing();
  EXPECT_FALSE(buffer.Add(near));
  EXPECT_EQ(static_cast<double>(buffer.size()), before);
  buffer.Clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.offered(), 0u) << "a new run counts its own readings";
  EXPECT_EQ(buffer.spacing(), 0.002);
}

}  // namespace
}  // namespace tolvane::magcal
