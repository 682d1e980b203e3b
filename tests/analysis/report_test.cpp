// The analysis as a whole and as text: units converted, nothing shown as NaN.
#include "analysis/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tolvane::analysis {
namespace {

FrameSeries NoisySeries(Quantity q, std::size_t n, double sigmaRaw, std::uint64_t seed) {
  FrameSeries s;
  s.quantity = q;
  s.source = q == Quantity::Gyro ? decode::FrameType::Gyro : decode::FrameType::Acc;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, sigmaRaw);
  for (auto& axis : s.raw) {
    axis.resize(n);
    for (auto& v : axis) v = static_cast<std::int16_t>(std::lround(normal(rng)));
  }
  return s;
}

TEST(Report, TermsCarryTheirUnitsConverted) {
  const FrameSeries gyro = NoisySeries(Quantity::Gyro, 100000, 16.4, 1);  // 1 °/s at 100 Hz
  const SeriesAnalysis a = Analyse(gyro, 100.0, RateSource::Given);
  ASSERT_TRUE(a.note.empty()) << a.note;
  const double n = *a.axes[0].terms.whiteNoise;
  EXPECT_NEAR(n, 0.1, 0.005);  // σ/√f
  const auto lines = TermLines(a, 0);
  auto find = [&](const std::string& name) {
    for (const auto& l : lines)
      if (l.name.rfind(name, 0) == 0) return l.value;
    return std::string("missing");
  };
  // The table shows the fitted N with its uncertainty in each unit.
  const ModelTerm& fitted = a.axes[0].model.whiteNoise;
  ASSERT_EQ(fitted.kind, TermKind::Measured);
  EXPECT_NEAR(fitted.value, n, 0.01 * n);
  const double u = fitted.uncertainty;
  EXPECT_EQ(find("White noise"),
            FormatWithUncertainty(fitted.value, u) +
                " °/s/√Hz = " + FormatWithUncertainty(fitted.value * 60, u * 60) + " °/√h = " +
                FormatWithUncertainty(fitted.value * M_PI / 180, u * M_PI / 180) + " rad/s/√Hz");
  EXPECT_NE(find("Random walk").find("not reached: the curve ends before its +1/2 slope; below "),
            std::string::npos)
      << find("Random walk");
  EXPECT_NE(find("Random walk").find(" longer"), std::string::npos) << find("Random walk");
  EXPECT_NE(find("Standard deviation").find(" °/s"), std::string::npos);

  const FrameSeries acc = NoisySeries(Quantity::Acc, 100000, 40.96, 2);  // 10 mg at 100 Hz
  const SeriesAnalysis b = Analyse(acc, 100.0, RateSource::Given);
  const double na = *b.axes[1].terms.whiteNoise;
  EXPECT_NEAR(na, 0.001, 0.00005);
  const std::string yaml = ImuYaml(&a, &b);
  auto value = [&](const std::string& key) {
    const auto at = yaml.find(key + ": ");
    return at == std::string::npos ? std::nan("") : std::stod(yaml.substr(at + key.size() + 2));
  };
  EXPECT_NEAR(value("gyroscope_noise_density"), 0.1 * M_PI / 180, 0.006 * M_PI / 180);
  EXPECT_NEAR(value("accelerometer_noise_density"), 0.001 * 9.80665, 0.00006 * 9.80665);
  EXPECT_DOUBLE_EQ(value("update_rate"), 100.0);
  EXPECT_GT(value("gyroscope_random_walk"), 0.0);
  // White noise alone: the value is the last point's, and the comment says so.
  EXPECT_NE(yaml.find("its curve does not reach the +1/2 slope, the value is its last point's; "
                      "the fit calls it not_reached, record at least "),
            std::string::npos)
      << yaml;
  // The one-sided density is √2 N for white noise.
  EXPECT_NEAR(*a.axes[0].bandDensity, std::sqrt(2.0) * 0.1, 0.01);
}

TEST(Report, BadInputsSayWhyAndNeverShowNaN) {
  struct Case {
    std::size_t samples;
    double rate;
    std::string note;
  };
  const std::vector<Case> cases{
      {0, 100.0, "too few samples (0; at least 8 needed)"},
      {5, 100.0, "too few samples (5; at least 8 needed)"},
      {1000, 0.0, "no sample rate"},
      {1000, std::nan(""), "no sample rate"},
  };
  for (const Case& c : cases) {
    const SeriesAnalysis a =
        Analyse(NoisySeries(Quantity::Gyro, c.samples, 3, 1), c.rate, RateSource::Given);
    EXPECT_EQ(a.note, c.note);
    const std::string json = AnalysisJson({a});
    EXPECT_EQ(json.find("nan"), std::string::npos) << json;
    EXPECT_EQ(json.find("inf"), std::string::npos) << json;
    for (const auto& line : TermLines(a, 0)) EXPECT_EQ(line.value.find("nan"), std::string::npos);
  }
  // Eight samples: one τ, one small spectrum, no NaN anywhere.
  const SeriesAnalysis a = Analyse(NoisySeries(Quantity::Gyro, 8, 3, 1), 10.0, RateSource::Given);
  EXPECT_TRUE(a.note.empty());
  EXPECT_FALSE(a.axes[0].adev.empty());
  EXPECT_EQ(AnalysisJson({a}).find("nan"), std::string::npos);
  EXPECT_EQ(CurvesCsv({a}).find("nan"), std::string::npos);
}

// A series cut by gaps: the segments and gaps come out in the JSON, each segment pooled into the
// Allan deviation; a τ only the longest segment reaches, and a segment at another rate, are
// said in the note; timing that does not cover the series is taken as one segment.
TEST(Report, SegmentsGapsAndTheirNotes) {
  const FrameSeries s = NoisySeries(Quantity::Gyro, 2300, 3, 4);
  SeriesTiming timing;
  timing.segments = {{0, 2000, 0.0, 19.99, 100.0},
                     {2000, 200, 80.0, 81.99, 100.0},
                     {2200, 100, 90.0, 91.98, 50.5}};
  timing.gaps = {{19.99, 60.01}, {81.99, 8.01}};
  const SeriesAnalysis a = Analyse(s, 100, RateSource::Times, {}, {}, nullptr, &timing);
  EXPECT_EQ(a.segments.size(), 3u);
  EXPECT_EQ(a.adevNote,
            "1 segment at another rate (50.5 Hz) left out of the Allan deviation; τ from 1.28 s "
            "on from the longest segment alone (20 s)");
  // m = 64 pools the two 100 Hz segments; m = 128 finds terms in the longest alone.
  ASSERT_GE(a.axes[0].adev.size(), 8u);
  EXPECT_EQ(a.axes[0].adev[6].terms, (2001u - 128) + (201u - 128));
  EXPECT_EQ(a.axes[0].adev[7].terms, 2001u - 256);
  const std::string json = AnalysisJson({a});
  for (const char* key :
       {"\"rate_source\":\"times\",\"samples\":2300,\"segments\":[{\"start_s\":0,\"end_s\":19.99,"
        "\"samples\":2000,\"rate_hz\":100},",
        "\"gaps\":[{\"start_s\":19.99,\"length_s\":60.01},{\"start_s\":81.99,\"length_s\":8.01}]",
        "\"adev_note\":\"1 segment at another rate"})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;

  timing.segments.pop_back();  // 2200 of 2300 samples: not the series
  const SeriesAnalysis b = Analyse(s, 100, RateSource::Times, {}, {}, nullptr, &timing);
  ASSERT_EQ(b.segments.size(), 1u);
  EXPECT_EQ(b.segments[0].samples, 2300u);
  EXPECT_TRUE(b.gaps.empty());
  EXPECT_TRUE(b.adevNote.empty());
}

TEST(Report, JsonNamesAndCancel) {
  const SeriesAnalysis a = Analyse(NoisySeries(Quantity::Gyro, 2000, 3, 1), 50, RateSource::Times);
  FrameSeries combined = NoisySeries(Quantity::Gyro, 500, 3, 2);
  combined.source = decode::FrameType::Combined;
  const SeriesAnalysis b = Analyse(combined, 10, RateSource::Times);
  const std::string json = AnalysisJson({a, b});
  for (const char* key : {"{\"rate_hz\":50,\"rate_source\":\"times\",\"groups\":{\"gyro\":{",
                          "\"gyro_combined\":{\"source\":\"Combined\"",
                          "\"x\":{\"mean\":", "\"white_noise_density\":", "\"bias_instability\":",
                          "\"random_walk\":null", "\"adev\":[[0.02,"})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
  const std::string csv = CurvesCsv({a});
  // Each row carries the units of its x and y.
  EXPECT_EQ(
      csv.rfind("group,source,axis,curve,x,y,error,terms,x_unit,y_unit\ngyro,Gyro,x,adev,0.02,", 0),
      0u);
  EXPECT_NE(csv.find(",s,°/s\n"), std::string::npos);
  EXPECT_NE(csv.find("gyro,Gyro,z,asd,"), std::string::npos);
  EXPECT_NE(csv.find(",Hz,°/s/√Hz\n"), std::string::npos);

  std::atomic<bool> cancel{true};
  const SeriesAnalysis c =
      Analyse(NoisySeries(Quantity::Gyro, 2000, 3, 1), 50, RateSource::Given, {}, {}, &cancel);
  EXPECT_EQ(c.note, "cancelled");
}

}  // namespace
}  // namespace tolvane::analysis
