// The fits against known distortions, the views of part of the sphere that must be refused,
// and the data no fit can be made from.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "distorted_points.h"
#include "magcal/ellipsoid_fit.h"
#include "magcal/quality.h"
#include "tumble_readings.h"

namespace tolvane::magcal {
namespace {

using testing::DistortedPoints;
using testing::Distortion;
using testing::UnitDeterminant;

TEST(EllipsoidFit, GivesTheKnownDistortionBack) {
  struct Case {
    const char* name;
    Distortion distortion;
    std::size_t count;
    FitModel model;
    FitModel expectModel;
    double offsetToleranceUt;
  };
  Distortion hardOnly;
  hardOnly.softIron = Eigen::Matrix3d::Identity();
  hardOnly.offsetUt = {-12.0, 4.0, 25.0};
  Distortion large;  // a strong field far off centre: the fit must not depend on the scale
  large.fieldUt = 65.0;
  large.offsetUt = {400.0, -250.0, 900.0};
  const Case cases[] = {
      {"hard and soft iron", Distortion(), 600, FitModel::Auto, FitModel::Ellipsoid, 0.2},
      {"large offset", large, 600, FitModel::Ellipsoid, FitModel::Ellipsoid, 0.3},
      {"hard iron, few points", hardOnly, 20, FitModel::Auto, FitModel::Sphere, 0.5},
      {"hard iron, sphere asked", hardOnly, 600, FitModel::Sphere, FitModel::Sphere, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = DistortedPoints(c.count, c.distortion);
    const FitResult fit = Fit(points, c.model);
    ASSERT_TRUE(fit.ok) << fit.error;
    const Calibration& cal = fit.calibration;
    EXPECT_EQ(cal.model, c.expectModel);
    EXPECT_LT((cal.offset * 100.0 - c.distortion.offsetUt).cwiseAbs().maxCoeff(),
              c.offsetToleranceUt)
        << cal.offset.transpose() * 100.0;
    const Eigen::Matrix3d expected = UnitDeterminant(c.distortion.softIron.inverse());
    EXPECT_LT((cal.correction - expected).cwiseAbs().maxCoeff(), 0.005) << cal.correction;
    EXPECT_NEAR(cal.correction.determinant(), 1.0, 1e-9);
    EXPECT_NEAR(cal.field * 100.0,
                c.distortion.fieldUt * std::cbrt(c.distortion.softIron.determinant()), 0.2);
    Figures f = Assess(points, cal);
    f.headingDeg = HeadingErrorDeg(points, cal);
    Verdict verdict;
    EXPECT_EQ(verdict.Update(f), c.count >= 600) << verdict.Reasons(f);
    EXPECT_LT(f.fitError, 1.0);
    EXPECT_LT(f.variance, 1.0);
  }
}

TEST(EllipsoidFit, PartOfTheSphereIsRefusedByItsGapsThoughTheResidualIsSmall) {
  struct Case {
    const char* name;
    std::function<bool(const Eigen::Vector3d&)> keep;
  };
  const Case cases[] = {
      {"cap, z above 0.7", [](const Eigen::Vector3d& u) { return u.z() > 0.7; }},
      {"flat on the table, |z| below 0.1",
       [](const Eigen::Vector3d& u) { return std::abs(u.z()) < 0.1; }},
      {"one hemisphere", [](const Eigen::Vector3d& u) { return u.x() > 0.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = DistortedPoints(600, Distortion(), c.keep);
    const FitResult fit = Fit(points);
    ASSERT_TRUE(fit.ok) << fit.error;
    Figures f = Assess(points, fit.calibration);
    f.headingDeg = HeadingErrorDeg(points, fit.calibration);
    EXPECT_LT(f.fitError, Limits().fitError) << "the residual alone would pass";
    Verdict verdict;
    EXPECT_FALSE(verdict.Update(f));
    EXPECT_GE(f.gaps, Limits().gaps);
    EXPECT_NE(verdict.Reasons(f).find("gaps"), std::string::npos) << verdict.Reasons(f);
  }
}

TEST(EllipsoidFit, RefusesWhatNoFitCanBeMadeFrom) {
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3d> points;
    FitModel model;
    const char* says;
  };
  const std::vector<Eigen::Vector3d> same(200, Eigen::Vector3d(0.1, -0.2, 0.3));
  std::vector<Eigen::Vector3d> line, plane, circle, withNan = DistortedPoints(100);
  for (int i = 0; i < 200; ++i) {
    line.emplace_back(0.01 * i, 0.02 * i, -0.005 * i);
    plane.emplace_back(0.01 * (i % 20), 0.01 * (i / 20), 0.3);
    const double a = i * 0.0314159;
    circle.emplace_back(0.1 + 0.5 * std::cos(a), 0.5 * std::sin(a), 0.2);
  }
  withNan[40].y() = std::nan("");
  const Case cases[] = {
      {"too few", DistortedPoints(5), FitModel::Auto, "too few points"},
      {"too few for the ellipsoid", DistortedPoints(30), FitModel::Ellipsoid, "too few points"},
      {"all equal", same, FitModel::Auto, "all points are the same"},
      {"on a line, ellipsoid", line, FitModel::Ellipsoid, "plane or a line"},
      {"on a line, sphere", line, FitModel::Sphere, "plane or a line"},
      {"on a plane", plane, FitModel::Sphere, "plane or a line"},
      {"a flat circle without noise", circle, FitModel::Ellipsoid, "plane or a line"},
      {"a flat circle, auto", circle, FitModel::Auto, "plane or a line"},
      {"not a number", withNan, FitModel::Auto, "not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FitResult fit = Fit(c.points, c.model);
    EXPECT_FALSE(fit.ok);
    EXPECT_NE(fit.error.find(c.says), std::string::npos) << fit.error;
  }
}

// Wild readings put straight into the fit (no thinning before it): a plain fit is pulled off
// by one of them, the robust fit sets exactly the wild ones aside and gives the truth back.
TEST(RobustFit, SetsWildReadingsAsideAndGivesTheTruthBack) {
  const sim::TumbleSetting setting = testing::RatioOneAndAHalf();
  const auto readings = testing::Tumble(setting, 3000);
  struct Case {
    const char* name;
    std::size_t wild;
    double size;  // how far off, gauss: a random offset of up to this on each axis
    bool plainFails;
  };
  const Case cases[] = {
      {"clean", 0, 0.0, false},
      {"one wild reading", 1, 1.5, true},
      {"six wild readings", 6, 1.5, true},
      {"three mild ones, 12 % off the sphere", 3, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Eigen::Vector3d> points;
    for (const auto& r : readings) points.push_back(r.gauss);
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> off(-1.0, 1.0);
    std::vector<std::size_t> wild;
    for (std::size_t k = 0; k < c.wild; ++k) {
      const std::size_t at = 250 + 450 * k;
      wild.push_back(at);
      Eigen::Vector3d& p = points[at];
      if (c.size > 0.0) {
        p = testing::HardIron(setting) + c.size * Eigen::Vector3d(off(rng), off(rng), off(rng));
      } else {
        p += 0.12 * (p - testing::HardIron(setting));
      }
    }
    const FitResult plain = Fit(points);
    ASSERT_TRUE(plain.ok) << plain.error;
    if (c.plainFails) {
      EXPECT_GT(testing::DirectionErrorDeg(plain.calibration, setting), 1.0);
    }
    const FitResult robust = RobustFit(points);
    ASSERT_TRUE(robust.ok) << robust.error;
    EXPECT_LE(testing::DirectionErrorDeg(robust.calibration, setting), 0.2);
    EXPECT_EQ(robust.rejectedCount, c.wild);
    ASSERT_EQ(robust.rejected.size(), points.size());
    for (const std::size_t at : wild) EXPECT_TRUE(robust.rejected[at]) << at;
  }
}

// The spread of the fit in degrees: small for many points over the sphere, large for few or
// for a cap, and the same for the same points.
TEST(HeadingError, FollowsTheSpreadOfTheFit) {
  const sim::TumbleSetting all = testing::RatioOneAndAHalf();
  const sim::TumbleSetting cap = testing::RatioOneAndAHalf(sim::TumbleMode::Cap);
  struct Case {
    const char* name;
    sim::TumbleSetting setting;
    std::size_t count, every;
    double atLeast, below;
    bool unbiased;  // over the whole sphere the fit has no bias: its error is its spread
  };
  const Case cases[] = {
      {"1,000 readings over the sphere", all, 3000, 3, 0.0, 0.3, true},
      {"60 readings over the sphere", all, 3000, 50, 0.15, 90.0, true},
      {"a cap", cap, 3000, 3, 1.0, 90.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Eigen::Vector3d> points;
    const auto readings = testing::Tumble(c.setting, c.count);
    for (std::size_t i = 0; i < readings.size(); i += c.every) points.push_back(readings[i].gauss);
    const FitResult fit = Fit(points);
    ASSERT_TRUE(fit.ok) << fit.error;
    const double heading = HeadingErrorDeg(points, fit.calibration);
    EXPECT_GE(heading, c.atLeast);
    EXPECT_LT(heading, c.below);
    EXPECT_EQ(HeadingErrorDeg(points, fit.calibration), heading);
    if (c.unbiased) {
      EXPECT_LT(testing::DirectionErrorDeg(fit.calibration, c.setting), 2.0 * heading);
    }
  }
}

TEST(Verdict, GoodOnlyUnderEveryLimitAndLeftOnlyPastTheMargin) {
  auto figures = [](double gaps, double heading, double wobble, double fitError,
                    bool changed = false) {
    Figures f;
    f.gaps = gaps;
    f.headingDeg = heading;
    f.wobble = wobble;
    f.fitError = fitError;
    f.variance = 50.0;  // not judged
    f.fieldChanged = changed;
    return f;
  };
  struct Step {
    Figures figures;
    bool good;
  };
  const Step steps[] = {
      {figures(20, 0.5, 1, 1), false},        // gaps over
      {figures(10, 1.1, 1, 1), false},        // heading error over
      {figures(10, 0.5, 4.5, 1), false},      // wobble over
      {figures(10, 0.5, 1, 6), false},        // fit error over
      {figures(10, 0.5, 1, 1, true), false},  // the field changed
      {figures(14.9, 0.99, 3.9, 4.9), true},
      {figures(17, 1.15, 4.5, 5.5), true},    // over the limits, within the margin: stays good
      {figures(10, 0.5, 1, 1, true), false},  // a changed field has no margin
      {figures(14, 0.5, 1, 1), true},
      {figures(18.5, 0.5, 1, 1), false},  // gaps past 1.2 x the limit
      {figures(17, 0.5, 1, 1), false},    // not good again until under the limit itself
      {figures(14, 0.5, 1, 1), true},
  };
  Verdict verdict;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(verdict.Update(s.figures), s.good);
    // What shows a figure over its limit agrees with the verdict: none while good, and a
    // reason for each one while not.
    std::size_t over = 0;
    for (std::size_t j = 0; j < kJudged; ++j)
      over += verdict.Over(s.figures, static_cast<Judged>(j));
    if (s.good) {
      EXPECT_EQ(over, 0u);
      EXPECT_EQ(verdict.Reasons(s.figures), "");
    } else {
      EXPECT_GT(over + s.figures.fieldChanged, 0u);
      EXPECT_NE(verdict.Reasons(s.figures), "");
    }
  }
}

}  // namespace
}  // namespace tolvane::magcal
