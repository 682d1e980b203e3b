// A calibration run from readings to the verdict, through the bounded buffer, and its JSON.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "decode/frame_format.h"
#include "distorted_points.h"
#include "magcal/mag_session.h"
#include "record/frame_stream.h"
#include "sim/still_model.h"
#include "tumble_readings.h"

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

// A calibration run judged on the simulator's tumbles: wild readings neither spoil the fit nor
// the verdict; 85 % of the sphere is enough; a cap, a flat spin, half a sphere, a field that
// moved halfway and a module at rest are refused with their reasons and what to do; and the
// figures shown over their limits are the ones the verdict counts.
TEST(MagSession, VerdictsOnTumblesWithWildReadingsPartsOfTheSphereAndAMovedField) {
  using testing::Tumble;
  const sim::TumbleSetting all = testing::RatioOneAndAHalf();
  const Eigen::Vector3d hard = testing::HardIron(all);
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> off(-1.0, 1.0);
  // Wild readings in place of some: `twice` sends each one again right after (a repeated
  // frame), which the buffer keeps and the fit must set aside.
  const auto withWild = [&](std::size_t count, bool twice) {
    std::vector<testing::TumbleReading> out;
    const auto clean = Tumble(all, 3000);
    for (std::size_t i = 0; i < clean.size(); ++i) {
      out.push_back(clean[i]);
      if (i % 480 == 100 && i / 480 < count) {
        testing::TumbleReading w = clean[i];
        w.gauss = hard + 1.5 * Eigen::Vector3d(off(rng), off(rng), off(rng));
        w.timeS += 0.01;
        out.push_back(w);
        if (twice) out.push_back(w);
      }
    }
    return out;
  };
  const auto moved = [&] {
    auto first = Tumble(all, 1500);
    sim::TumbleSetting after = all;
    after.hardIronGauss[0] += 0.06;  // 6 µT: the module set down beside a tool
    const auto second = Tumble(after, 1500, 30.0);
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    const char* name;
    std::vector<testing::TumbleReading> readings;
    bool good;
    std::size_t setAside;  // wild readings set aside, by the fit or by the thinning
    const char* reason;
    const char* advice;
  };
  const Case cases[] = {
      {"3,000 clean readings", Tumble(all, 3000), true, 0, "", ""},
      {"one wild reading", withWild(1, false), true, 1, "", ""},
      {"six wild readings", withWild(6, false), true, 6, "", ""},
      {"six wild readings, each sent twice", withWild(6, true), true, 6, "", ""},
      {"85 % of the sphere: above z = -0.7",
       Tumble(all, 3000, 0.0, [](const Eigen::Vector3d& u) { return u.z() > -0.7; }), true, 0, "",
       ""},
      {"a cap", Tumble(testing::RatioOneAndAHalf(sim::TumbleMode::Cap), 3000), false, 0, "gaps",
       "Point the module's field toward"},
      {"a flat spin", Tumble(testing::RatioOneAndAHalf(sim::TumbleMode::Flat), 3000), false, 0,
       "gaps", "slowly"},
      {"half a sphere", Tumble(all, 3000, 0.0, [](const Eigen::Vector3d& u) { return u.x() > 0; }),
       false, 0, "gaps", "toward -X"},
      {"a hard iron that moves 6 µT halfway", moved(), false, 0,
       "the field changed during the session (moved near metal or a cable?)",
       "away from metal and cables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MagSession session;
    for (const auto& r : c.readings) session.Add(r.gauss, r.timeS);
    const MagResult& r = session.Refit();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.good, c.good) << r.reasons;
    if (c.good) {
      EXPECT_LE(testing::DirectionErrorDeg(r.calibration, all), 0.2);
      EXPECT_EQ(r.reasons, "");
      EXPECT_EQ(r.advice, "");
    } else {
      EXPECT_NE(r.reasons.find(c.reason), std::string::npos) << r.reasons;
      EXPECT_NE(r.advice.find(c.advice), std::string::npos) << r.advice;
    }
    EXPECT_EQ(r.rejected + r.unconfirmed, c.setAside);
    EXPECT_EQ(r.points + r.rejected, session.buffer().size());
    // A figure is shown over its limit exactly when the verdict counts it so.
    std::size_t over = 0;
    for (std::size_t j = 0; j < kJudged; ++j) {
      const std::string name[kJudged] = {"gaps", "heading error", "wobble", "fit error"};
      over += r.over[j];
      EXPECT_EQ(r.over[j], r.reasons.find(name[j]) != std::string::npos) << name[j];
    }
    EXPECT_EQ(r.good, over == 0 && !r.figures.fieldChanged);
  }
}

TEST(MagSession, AModuleAtRestIsRefused) {
  MagSession session;
  sim::StillStream still(sim::StillParameters(), sim::StillStream::DefaultMix(), 5);
  std::vector<std::uint8_t> bytes;
  still.AppendUntil(60.0, bytes);
  // Every Mag frame of the stream, as the viewer's line hands them on.
  std::uint64_t frames = 0;
  record::FrameStream stream;
  stream.AddSink({decode::FrameType::Mag}, [&](const record::Frame& frame) {
    const std::uint8_t* f = frame.bytes.data() + decode::kTripleOffset;
    session.AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
                   static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
                   static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])));
    ++frames;
  });
  stream.Push(bytes, 0);
  stream.Finish();
  EXPECT_GE(frames, 500u);
  const MagResult& r = session.Refit();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("turn the module"), std::string::npos) << r.error;
}

TEST(MagResult, JsonAndTextCarryTheNamesAndUnits) {
  MagResult r;
  r.ok = true;
  r.points = 321;
  r.rejected = 2;
  r.calibration.model = FitModel::Ellipsoid;
  r.calibration.offset = {0.3, -0.2, 0.1};
  r.calibration.correction << 1, 0.5, 0, 0.5, 1, 0, 0, 0, 2;
  r.calibration.field = 0.5;
  r.figures.gaps = 32.5;
  r.figures.variance = 1.25;
  r.figures.wobble = 0.5;
  r.figures.fitError = 0.75;
  r.figures.filled = 70;
  r.figures.headingDeg = 0.4204;
  r.figures.stationarityChecked = true;
  r.figures.shift = 0.25;
  r.good = false;
  r.reasons = "gaps 32.5 % (limit 15 %)";
  r.advice = "Point the module's field toward -Z (the pink regions of the map), turning slowly.";
  EXPECT_EQ(ResultJson(r),
            "{\"points\":321,\"rejected\":2,\"unconfirmed\":0,\"model\":\"ellipsoid\",\"offset\":["
            "0.3,-0.2,0.1],"
            "\"offset_ut\":[30,-20,10],\"matrix\":[[1,0.5,0],[0.5,1,0],[0,0,2]],"
            "\"field\":0.5,\"field_ut\":50,\"gaps\":32.5,\"variance\":1.25,\"wobble\":0.5,"
            "\"fit_error\":0.75,\"heading_error_deg\":0.42,\"halves_shift\":0.25,"
            "\"field_changed\":false,\"regions_filled\":70,\"good\":false,\"reasons\":\"gaps "
            "32.5 % (limit 15 %)\",\"advice\":\"Point the module's field toward -Z (the pink "
            "regions of the map), turning slowly.\"}");
  const std::string text = ResultText(r);
  for (const char* part :
       {"not good", "30.00   -20.00    10.00 µT", "0.5000 gauss (50.00 µT)", "Gaps: 32.5 %",
        "Heading error: 0.42°", "Over the limit: gaps", "What to do: Point the module's field",
        "2 set aside as wild readings", "Halves of the session differ by 0.25 %"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("uT"), std::string::npos) << "one spelling of the unit";
  EXPECT_NE(text.find(CalibrationText(r)), std::string::npos) << "the same block as the window's";
  MagResult refused;
  refused.points = 3;
  refused.error = "too few points: 3 kept, 8 needed";
  EXPECT_EQ(ResultJson(refused),
            "{\"points\":3,\"error\":\"too few points: 3 kept, 8 needed\",\"good\":false}");
}

}  // namespace
}  // namespace tolvane::magcal
