// The analysis as a whole and as text: units converted, nothing shown as NaN.
#include "analysis/report.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>

#include "sim/still_model.h"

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
  // The advice asks for more than the record holds (the reading asked for less than it had).
  const std::string walk = find("Random walk");
  EXPECT_EQ(walk.substr(walk.size() - std::string(" longer").size()), " longer") << walk;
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

namespace tolvane::analysis {
namespace {

TEST(Report, NumbersShowTheDigitsTheirUncertaintyAllows) {
  struct Case {
    double value, uncertainty;
    std::string text;
  };
  const std::vector<Case> withUncertainty{
      {0.0101603, 0.0000734, "0.010160 ± 0.000073"},
      {14.137, 0.5712, "14.14 ± 0.57"},
      {1234.5, 56.0, "1234 ± 56"},                    // the value to the uncertainty's second digit
      {0.00017733, 1.3e-7, "1.7733e-4 ± 0.0013e-4"},  // below 10⁻³: one exponent for both
      {3.58e-5, 1.5e-6, "3.58e-5 ± 0.15e-5"},
      {2.5e7, 3.1e5, "2.500e7 ± 0.031e7"},
      {0.5, 0.0, "0.5"},  // no uncertainty: as FormatNumber
      {std::nan(""), 0.1, "—"},
  };
  for (const Case& c : withUncertainty)
    EXPECT_EQ(FormatWithUncertainty(c.value, c.uncertainty), c.text) << c.value;
  const std::vector<Case> toSpread{
      {1.0000703, 2.4e-6, "1.000070"},  // a mean of 1 g known to 2 µg
      {-0.0021468, 9.7e-5, "-0.00215"},
      {1.0000703, 0.0, "1"},
      {6.02e-5, 3e-7, "6.02e-5"},
  };
  for (const Case& c : toSpread)
    EXPECT_EQ(FormatToSpread(c.value, c.uncertainty), c.text) << c.value;
  const std::vector<std::pair<double, std::string>> advice{
      {11400, "record at least 3 h 10 min longer"},
      {11341, "record at least 3 h 10 min longer"},  // rounded up
      {7200, "record at least 2 h longer"},
      {3276, "record at least 55 min longer"},
      {42.2, "record at least 43 s longer"},
  };
  for (const auto& [seconds, text] : advice) EXPECT_EQ(RecordAdvice(seconds), text) << seconds;
}

// An accelerometer at rest reads about 1 g on Z: the mean shows the digits its standard error
// allows, not "1"; each density says which it is and where the two meet.
TEST(Report, TheTableSaysWhichDensityIsWhichAndMeansKeepTheirDigits) {
  FrameSeries acc = NoisySeries(Quantity::Acc, 100000, 40.96, 5);      // 10 mg at 100 Hz
  for (auto& v : acc.raw[2]) v = static_cast<std::int16_t>(v + 4096);  // + 1 g
  const SeriesAnalysis a = Analyse(acc, 100.0, RateSource::Given);
  const auto lines = TermLines(a, 2);
  auto row = [&](const std::string& name) {
    for (const auto& l : lines)
      if (l.name.rfind(name, 0) == 0) return l;
    return TermLine{"missing", "missing"};
  };
  const double mean = a.axes[2].statistics.mean;
  const std::string shown = row("Mean").value;
  // Standard error 10 mg / √100000 = 32 µg: the last digit shown is the 10⁻⁵ g.
  EXPECT_EQ(shown.substr(0, shown.find(' ')).size(), std::string("1.00000").size()) << shown;
  EXPECT_NEAR(std::stod(shown), mean, 0.5e-5) << shown;
  EXPECT_EQ(shown.substr(shown.find(' ')), " g");
  EXPECT_NE(row("White noise").name.find("imu.yaml's noise density"), std::string::npos);
  const TermLine density = row("Noise density");
  EXPECT_NE(density.name.find("one-sided ASD, as datasheets give it; = √2 N for white noise"),
            std::string::npos)
      << density.name;
  EXPECT_NE(density.value.find("(÷ √2 = " + FormatNumber(*a.axes[2].bandDensity / std::sqrt(2.0)) +
                               ", N's scale)"),
            std::string::npos)
      << density.value;
  EXPECT_EQ(row("Noise model fit")
                .value.rfind(std::to_string(a.axes[2].model.points) + " points, χ²/dof ", 0),
            0u);
}

// Each axis in the JSON gains its fitted terms with their kinds, methods and advice; imu.yaml
// keeps its lines and numbers, its comments follow the worst axis' own kind, and the fitted
// terms of every axis follow.
TEST(Report, JsonAndImuYamlCarryEachAxisTermsAndKinds) {
  // Gyro X walks, Y and Z are white: the worst random walk is X's and it is measured.
  FrameSeries gyro;
  gyro.quantity = Quantity::Gyro;
  gyro.source = decode::FrameType::Gyro;
  for (int i = 0; i < 3; ++i) {
    sim::NoiseAxis axis({0.01, 0, 3, i == 0 ? 4e-4 : 0.0}, 0.01, 11 + i);
    gyro.raw[static_cast<std::size_t>(i)].resize(1 << 19);
    for (auto& v : gyro.raw[static_cast<std::size_t>(i)])
      // The noise ×100 in °/s, so that the rounding to counts stays well below it.
      v = static_cast<std::int16_t>(std::lround(axis.Next() * 16.4 * 100));
  }
  SeriesAnalysis a = Analyse(gyro, 100.0, RateSource::Given);
  const NoiseModel& x = a.axes[0].model;
  const NoiseModel& y = a.axes[1].model;
  ASSERT_TRUE(a.axes[0].terms.randomWalk) << "the curve reading shows X's rise";
  ASSERT_EQ(x.randomWalk.kind, TermKind::Measured);
  ASSERT_EQ(y.randomWalk.kind, TermKind::NotReached);
  ASSERT_GT(y.randomWalk.moreRecordS, 0.0);

  const std::string json = AnalysisJson({a});
  auto number = [](double v) {
    char b[48];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 10);
    return std::string(b, r.ptr);
  };
  for (const std::string& key :
       {"\"terms\":{\"white_noise_density\":{\"value\":" + number(x.whiteNoise.value) +
            ",\"uncertainty\":" + number(x.whiteNoise.uncertainty) +
            ",\"kind\":\"measured\",\"method\":\"fit\"},",
        "\"random_walk\":{\"value\":" + number(x.randomWalk.value) + ",\"uncertainty\":" +
            number(x.randomWalk.uncertainty) + ",\"kind\":\"measured\",\"method\":\"fit\"}",
        "\"random_walk\":{\"value\":" + number(y.randomWalk.value) +
            ",\"uncertainty\":null,\"kind\":\"not_reached\",\"method\":\"fit\",\"more_record_s\":" +
            number(y.randomWalk.moreRecordS) + ",\"advice\":\"" +
            RecordAdvice(y.randomWalk.moreRecordS) + "\"}",
        "\"fit\":{\"points\":" + std::to_string(x.points) + ",\"chi2_per_dof\":"})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
  // The old fields stay where they were, before the new ones.
  EXPECT_LT(json.find("\"random_walk\":" + number(*a.axes[0].terms.randomWalk)),
            json.find("\"terms\":{"));

  const std::string yaml = ImuYaml(&a, nullptr);
  const auto line = [&](const std::string& key) {
    const auto at = yaml.find(key + ": ");
    return at == std::string::npos ? std::string() : yaml.substr(at, yaml.find('\n', at) - at);
  };
  const double perDeg = M_PI / 180;
  EXPECT_EQ(line("gyroscope_random_walk"),
            "gyroscope_random_walk: " + number(*a.axes[0].terms.randomWalk * perDeg) +
                "  # rad/s^2/sqrt(Hz), worst axis x: read on its +1/2 slope; the fit calls it "
                "measured");
  EXPECT_EQ(yaml.find("upper bound"), std::string::npos) << "no axis' bound is X's measure";
  for (const std::string& key :
       {"noise_model:\n  gyroscope:\n    x:\n      noise_density: {value: " +
            number(x.whiteNoise.value * perDeg) +
            ", uncertainty: " + number(x.whiteNoise.uncertainty * perDeg) + ", kind: measured}\n",
        "    y:\n      noise_density: {value: " + number(y.whiteNoise.value * perDeg),
        "      random_walk: {value: " + number(y.randomWalk.value * perDeg) +
            ", uncertainty: null, kind: not_reached}\n"})
    EXPECT_NE(yaml.find(key), std::string::npos) << key << " in " << yaml;
}

}  // namespace
}  // namespace tolvane::analysis
