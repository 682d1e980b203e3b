// A calibration run from readings to the verdict, through the bounded buffer, and its JSON.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "distorted_points.h"
#include "magcal/mag_session.h"

namespace tolvane::magcal {
namespace {

TEST(MagSession, ThinnedAndMergedPointsStillGiveTheDistortionBack) {
  const testing::Distortion d;
  MagSession session(400);
  EXPECT_FALSE(session.Refit().ok);
  EXPECT_NE(session.result().error.find("too few"), std::string::npos);
  for (const auto& p : testing::DistortedPoints(20000, d)) session.Add(p);
  ASSERT_GT(session.buffer().merges(), 0u);
  const MagResult& r = session.Refit();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_LT((r.calibration.offset * 100.0 - d.offsetUt).cwiseAbs().maxCoeff(), 0.2);
  EXPECT_LT((r.calibration.correction - testing::UnitDeterminant(d.softIron.inverse()))
                .cwiseAbs()
                .maxCoeff(),
            0.005);
  EXPECT_TRUE(r.good) << r.reasons;
  EXPECT_EQ(session.coverage().Total(), session.buffer().size());
  // Points added after the fit are mapped at once; a merge maps them all again.
  for (const auto& p : testing::DistortedPoints(20000, d, nullptr, 11)) session.Add(p);
  EXPECT_EQ(session.coverage().Total(), session.buffer().size());
  session.Clear();
  EXPECT_EQ(session.coverage().Total(), 0u);
  EXPECT_EQ(session.calibration(), nullptr);
}

TEST(MagSession, MapsNewPointsUnderTheLatestCalibration) {
  MagSession session;
  // Hard iron only, seen from the north: the sphere fit is right and the map shows the north.
  testing::Distortion d;
  d.softIron = Eigen::Matrix3d::Identity();
  const auto north = [](const Eigen::Vector3d& u) { return u.z() > 0.05; };
  for (const auto& p : testing::DistortedPoints(500, d, north)) session.Add(p);
  const MagResult& half = session.Refit(FitModel::Sphere);
  ASSERT_TRUE(half.ok) << half.error;
  EXPECT_FALSE(half.good);
  EXPECT_EQ(session.coverage().Filled(), 50u);
  for (std::size_t r = 50; r < CoverageMap::kRegions; ++r)
    EXPECT_EQ(session.coverage().Count(r), 0u);
  // Turned over: the south fills in before the next fit.
  const auto south = [](const Eigen::Vector3d& u) { return u.z() < -0.05; };
  for (const auto& p : testing::DistortedPoints(500, d, south, 5)) session.Add(p);
  EXPECT_EQ(session.coverage().Filled(), 100u);
  EXPECT_EQ(session.coverage().Total(), session.buffer().size());
}

TEST(MagResult, JsonAndTextCarryTheNamesAndUnits) {
  MagResult r;
  r.ok = true;
  r.points = 321;
  r.calibration.model = FitModel::Ellipsoid;
  r.calibration.offset = {0.3, -0.2, 0.1};
  r.calibration.correction << 1, 0.5, 0, 0.5, 1, 0, 0, 0, 2;
  r.calibration.field = 0.5;
  r.figures = {32.5, 1.25, 0.5, 0.75, 70};
  r.good = false;
  r.reasons = "gaps 32.5 % (limit 15 %)";
  EXPECT_EQ(ResultJson(r),
            "{\"points\":321,\"model\":\"ellipsoid\",\"offset\":[0.3,-0.2,0.1],"
            "\"offset_ut\":[30,-20,10],\"matrix\":[[1,0.5,0],[0.5,1,0],[0,0,2]],"
            "\"field\":0.5,\"field_ut\":50,\"gaps\":32.5,\"variance\":1.25,\"wobble\":0.5,"
            "\"fit_error\":0.75,\"regions_filled\":70,\"good\":false,\"reasons\":\"gaps 32.5 % "
            "(limit 15 %)\"}");
  const std::string text = ResultText(r);
  for (const char* part : {"not good", "30.00, -20.00, 10.00 uT", "0.5000 gauss (50.00 uT)",
                           "Gaps: 32.5 %", "Over the limit: gaps"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  MagResult refused;
  refused.points = 3;
  refused.error = "too few points: 3 kept, 8 needed";
  EXPECT_EQ(ResultJson(refused),
            "{\"points\":3,\"error\":\"too few points: 3 kept, 8 needed\",\"good\":false}");
}

}  // namespace
}  // namespace tolvane::magcal
