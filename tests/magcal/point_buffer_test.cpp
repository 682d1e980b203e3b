// Thinning, the confirmation a reading waits for, the bound on the kept points and the merging
// of the closest pairs.
#include "magcal/point_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "distorted_points.h"
#include "tumble_readings.h"

namespace tolvane::magcal {
namespace {

double ClosestPair(const std::vector<Eigen::Vector3d>& points) {
  double best = 1e300;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j)
      best = std::min(best, (points[i] - points[j]).norm());
  return best;
}

TEST(PointBuffer, KeepsConfirmedReadingsFartherThanTheSpacing) {
  PointBuffer buffer(100, 0.01);  // a reading is confirmed within 0.08 gauss
  struct Step {
    Eigen::Vector3d reading;
    std::size_t kept;
  };
  const Step steps[] = {
      {{0.3, 0.0, 0.0}, 0},      // nothing near it: it waits
      {{0.3, 0.0, 0.0}, 1},      // the same again confirms it, and is itself too close
      {{0.305, 0.0, 0.0}, 0},    // within the spacing of the last
      {{0.32, 0.0, 0.0}, 1},     // far enough, and a kept point confirms it
      {{0.309, 0.0, 0.0}, 0},    // within the spacing of an older point, not the last
      {{0.0, 0.3, 0.0}, 0},      // far from every point: it waits
      {{0.0, 0.0, 0.9}, 0},      // a glitch: it waits
      {{0.0, 0.35, 0.0}, 2},     // confirms the one waiting near it, and both count
      {{0.315, 0.0, 0.0}, 0},    // between two kept points, near both
      {{0.3, 0.0, -0.0101}, 1},  // just past the spacing across a cell boundary
      {{std::nan(""), 0.0, 0.0}, 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(buffer.Add(s.reading), s.kept);
  }
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(buffer.offered(), 11u);
  EXPECT_EQ(buffer.waiting(), 1u) << "the glitch";
  for (int k = 0; k < 1000; ++k) buffer.Add({0.0, 0.3, 0.0});
  EXPECT_EQ(buffer.size(), 5u) << "a module at rest keeps one point";
  // Readings far apart from each other never count; the oldest waiting give way.
  for (int k = 0; k < 100; ++k) EXPECT_EQ(buffer.Add({5.0 + k, 0.0, 0.0}), 0u);
  EXPECT_EQ(buffer.waiting(), PointBuffer::kWaiting);
  EXPECT_EQ(buffer.unconfirmed(), 101u);
  EXPECT_EQ(buffer.Add({0.0, 0.0, 0.88}), 0u) << "the glitch gave way: nothing to confirm";
}

TEST(PointBuffer, AGlitchAmongTumbleReadingsNeverCountsAndTimesFollowThePoints) {
  const auto readings = testing::Tumble(testing::RatioOneAndAHalf(), 1500);
  PointBuffer buffer(2000);  // room for all: no merge
  std::size_t kept = 0;
  const Eigen::Vector3d glitch(0.9, -0.7, 0.4);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    kept += buffer.Add(readings[i].gauss, readings[i].timeS);
    if (i == 700) {
      EXPECT_EQ(buffer.Add(glitch, readings[i].timeS + 0.01), 0u);
    }
  }
  ASSERT_EQ(buffer.merges(), 0u);
  EXPECT_EQ(buffer.size(), kept);
  EXPECT_GT(kept, 1000u);
  EXPECT_EQ(buffer.unconfirmed(), 1u) << "only the glitch: each reading confirms the next";
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    EXPECT_NE(buffer.points()[i], glitch);
    if (i > 0) {
      EXPECT_GT(buffer.times()[i], buffer.times()[i - 1]) << i;
    }
  }
}

TEST(PointBuffer, FullBufferMergesClosestPairsAndStaysEvenlySpread) {
  // Readings along a slow random walk over the whole sphere, many more than fit.
  PointBuffer buffer(300, 0.002);
  const auto points = testing::DistortedPoints(30000, testing::Distortion(), nullptr, 3);
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) kept += buffer.Add(points[i], 0.5 * i);
  EXPECT_LE(buffer.size(), buffer.capacity());
  EXPECT_GE(buffer.size(), buffer.capacity() - buffer.capacity() / 8);
  EXPECT_GT(buffer.merges(), 0u);
  EXPECT_GT(buffer.spacing(), 0.002);
  std::uint64_t weight = 0;
  for (auto w : buffer.weights()) weight += w;
  EXPECT_EQ(weight, kept) << "every kept reading is in one point";
  // A merged point is read at its readings' mean time: within the session.
  for (const double t : buffer.times()) {
    EXPECT_GE(t, 0.0);
    EXPECT_LE(t, 0.5 * static_cast<double>(points.size()));
  }
  EXPECT_EQ(buffer.times().size(), buffer.size());
  // Merging the closest pairs leaves no two points much closer than the grown spacing.
  EXPECT_GT(ClosestPair(buffer.points()), 0.5 * buffer.spacing());
  // The buffer never takes a reading within the grown spacing of a point.
  const double before = static_cast<double>(buffer.size());
  const Eigen::Vector3d near =
      buffer.points()[10] + Eigen::Vector3d(0.4, 0.0, 0.0) * buffer.spacing();
  EXPECT_EQ(buffer.Add(near), 0u);
  EXPECT_EQ(static_cast<double>(buffer.size()), before);
  buffer.Clear();
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.offered(), 0u) << "a new run counts its own readings";
  EXPECT_EQ(buffer.unconfirmed(), 0u);
  EXPECT_EQ(buffer.spacing(), 0.002);
}

}  // namespace
}  // namespace tolvane::magcal
