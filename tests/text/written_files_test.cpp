// What the viewer writes to files (the chart's CSV, the MCAP export, the magnetometer JSON,
// imu.yaml and the analysis JSON) is the same, byte for byte, under a German locale as under
// C; and the viewer's start puts printf-like texts back to C's numbers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <Eigen/Dense>
#include <QLocale>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/report.h"
#include "app/shell/number_format.h"
#include "decode/receive_tick.h"
#include "decode/row_times.h"
#include "export/capture_mcap.h"
#include "magcal/distorted_points.h"
#include "magcal/mag_session.h"
#include "sim/stream_builder.h"
#include "support/german_locale.h"

namespace tolvane {
namespace {

class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/written_files_test.XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TestFolder() {
    test::RestoreCLocale();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> Stream() {
  sim::FrameMix mix = sim::FrameMix::None();
  mix[decode::FrameType::Combined] = 20;
  mix[decode::FrameType::Gyro] = 50;
  mix[decode::FrameType::Acc] = 50;
  mix[decode::FrameType::Mag] = 20;
  mix[decode::FrameType::PressTemp] = 5;
  mix[decode::FrameType::Alt] = 5;
  sim::StreamBuilder builder(sim::MotionModel(), mix);
  std::vector<std::uint8_t> bytes;
  builder.AppendUntil(4.0, bytes);
  return bytes;
}

analysis::FrameSeries NoisySeries(analysis::Quantity q, std::size_t n, std::uint64_t seed) {
  analysis::FrameSeries s;
  s.quantity = q;
  s.source = q == analysis::Quantity::Gyro ? decode::FrameType::Gyro : decode::FrameType::Acc;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(3.0, 5.0);
  for (auto& axis : s.raw) {
    axis.resize(n);
    for (auto& v : axis) v = static_cast<std::int16_t>(std::lround(normal(rng)));
  }
  return s;
}

struct Written {
  std::string chartCsv, mcap, magnetometerJson, imuYaml, analysisJson;
};

// Every file form once, from the same data, under whatever locale is in force; the MCAP goes
// through a file of `folder` named after `tag`.
Written WriteAll(const std::string& folder, const std::string& tag) {
  Written w;
  const std::vector<std::uint8_t> bytes = Stream();
  // The chart's export: the history the receive tick fills, with its rows' times.
  auto history = std::make_unique<decode::SampleHistory>();
  decode::Readouts readouts('.');
  decode::Receiver rx(*history, readouts);
  rx.Receive(bytes, 0);
  decode::RowTimes times;
  times.Mark(0, history->sampleIndex / 2, 1'250'000'001);
  decode::WriteHistoryCsvWithTimes(*history, times, [&](std::string_view line) {
    w.chartCsv += line;
    w.chartCsv += '\n';
    return true;
  });
  // The MCAP export of a capture without times at given rates (a rate with a fraction).
  const std::string capture = folder + "/capture-" + tag + ".bin";
  std::ofstream(capture, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  mcap::CaptureExportOptions options;
  options.rates[static_cast<std::size_t>(decode::FrameType::Gyro)] = mcap::FrameRate{49.5, "given"};
  const std::string out = folder + "/export-" + tag + ".mcap";
  const auto result = mcap::ExportCaptureToMcap(capture, out, options);
  EXPECT_EQ(result.end, mcap::CaptureExportResult::End::Done) << result.error;
  w.mcap = ReadFile(out);
  // A good magnetometer calibration (no reasons in words).
  magcal::MagSession session(400);
  for (const auto& p : magcal::testing::DistortedPoints(20000, magcal::testing::Distortion()))
    session.Add(p);
  const magcal::MagResult& fit = session.Refit();
  EXPECT_TRUE(fit.ok && fit.good) << fit.error << fit.reasons;
  w.magnetometerJson = magcal::ResultJson(fit);
  // The analysis and its imu.yaml.
  const auto gyro = analysis::Analyse(NoisySeries(analysis::Quantity::Gyro, 3000, 1), 99.5,
                                      analysis::RateSource::Given);
  const auto acc = analysis::Analyse(NoisySeries(analysis::Quantity::Acc, 3000, 2), 99.5,
                                     analysis::RateSource::Given);
  w.analysisJson = analysis::AnalysisJson({gyro, acc});
  w.imuYaml = analysis::ImuYaml(&gyro, &acc);
  return w;
}

TEST(WrittenFiles, TheSameBytesUnderAGermanLocale) {
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const Written c = WriteAll(folder.path(), "c");
  // Each form has numbers with a fraction, where a comma would show.
  for (const std::string* text : {&c.chartCsv, &c.magnetometerJson, &c.imuYaml, &c.analysisJson})
    EXPECT_NE(text->find('.'), std::string::npos);
  EXPECT_NE(c.mcap.find("{\"Gyro\":49.5}"), std::string::npos);  // the rates' metadata
  const std::string why = test::UseGermanLocale(folder.path());
  if (!why.empty()) GTEST_SKIP() << why;
  const Written de = WriteAll(folder.path(), "de");
  EXPECT_EQ(de.chartCsv, c.chartCsv);
  EXPECT_TRUE(de.mcap == c.mcap) << "the MCAP files differ";
  EXPECT_EQ(de.magnetometerJson, c.magnetometerJson);
  EXPECT_EQ(de.imuYaml, c.imuYaml);
  EXPECT_EQ(de.analysisJson, c.analysisJson);
}

// The toolkit sets the whole C locale from the environment; the viewer's start puts numbers
// back, so that texts made with printf (a poor calibration's reasons, in its JSON) carry a
// point, while the readouts' separator, from QLocale, stays the user's.
TEST(WrittenFiles, TheViewersStartPutsTheNumberFormatBack) {
  TestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto poorFit = [] {
    magcal::MagSession session(400);
    const auto upper = [](const Eigen::Vector3d& p) { return p.z() > 0.1; };
    for (const auto& p :
         magcal::testing::DistortedPoints(4000, magcal::testing::Distortion(), upper))
      session.Add(p);
    return magcal::ResultJson(session.Refit());
  };
  const std::string c = poorFit();
  ASSERT_NE(c.find("\"good\":false"), std::string::npos) << c;
  ASSERT_NE(c.find(" %"), std::string::npos) << c;
  const std::string why = test::UseGermanLocale(folder.path());
  if (!why.empty()) GTEST_SKIP() << why;
  ::setenv("LC_ALL", test::kGermanLocale, 1);
  app::UseCNumberFormat();
  EXPECT_EQ(poorFit(), c);
  EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tolvane
