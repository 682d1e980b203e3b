// The analysis request shared by the Analysis window and tolvane-decode --analyse: which
// captures need their rate given, each series' rate and where it came from (also on a series
// without a rate), the failures with their kinds, a cancel, and what imu.yaml takes.
#include "analysis/analysis_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/frame_encoder.h"
#include "sim/still_model.h"
#include "support/times_file.h"

namespace tolvane::analysis {
namespace {

using Bytes = std::vector<std::uint8_t>;

class AnalysisRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tolvane-analysis-request-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string Path(const std::string& name) const { return (folder / name).string(); }

  /// A still module's stream for `seconds`, in 50 ms reads; with `timed`, a times file of
  /// those reads beside it.
  std::string StillCapture(const std::string& name, double seconds, bool timed) const {
    sim::StillStream stream({}, sim::StillStream::DefaultMix(), 3);
    Bytes bytes;
    std::vector<testsupport::TimesRecord> records;
    for (int tick = 1; tick * 0.05 <= seconds + 1e-9; ++tick) {
      stream.AppendUntil(tick * 0.05, bytes);
      records.push_back({bytes.size(), std::int64_t{tick} * 50'000'000});
    }
    const std::string path = Path(name);
    if (timed) {
      testsupport::WriteCapture(path, bytes, 115200, 0, records);
    } else {
      testsupport::WriteFileBytes(path, bytes);
    }
    return path;
  }

  /// Gyro frames in 10 ms reads and one Mag frame, with times: the Mag series has no rate.
  std::string OneMagFrame(const std::string& name) const {
    Bytes bytes;
    std::vector<testsupport::TimesRecord> records;
    for (int i = 1; i <= 400; ++i) {
      const Bytes gyro =
          sim::EncodeTriple(decode::FrameType::Gyro, static_cast<std::int16_t>(i % 7), -3,
                            static_cast<std::int16_t>(i % 5));
      bytes.insert(bytes.end(), gyro.begin(), gyro.end());
      if (i == 200) {
        const Bytes mag = sim::EncodeTriple(decode::FrameType::Mag, 100, 200, 300);
        bytes.insert(bytes.end(), mag.begin(), mag.end());
      }
      records.push_back({bytes.size(), std::int64_t{i} * 10'000'000});
    }
    const std::string path = Path(name);
    testsupport::WriteCapture(path, bytes, 115200, 0, records);
    return path;
  }

  std::filesystem::path folder;
};

TEST_F(AnalysisRequestTest, OnlyACaptureWithoutTimesNeedsItsRateGiven) {
  const std::string badTimes = StillCapture("bad-times.bin", 1.0, false);
  testsupport::WriteFileBytes(badTimes + ".times",
                              testsupport::TimesFileBytes(115200, 0, {}, "NOTTIMES"));
  struct Case {
    std::string path;
    bool needs;
  };
  for (const Case& c : {Case{StillCapture("untimed.bin", 1.0, false), true},
                        Case{StillCapture("timed.bin", 1.0, true), false}, Case{badTimes, true},
                        // The read says why: the request is not refused for its rate.
                        Case{Path("missing.bin"), false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NeedsGivenRate(c.path), c.needs);
  }
}

// Every series' rate and where it came from, on whole results and on a series without a rate
// alike: the tool and the window read the same fields.
TEST_F(AnalysisRequestTest, EachSeriesCarriesItsRateAndItsSource) {
  struct Expected {
    Quantity quantity;
    RateSource source;
    std::string reference;
    std::string note;
  };
  struct Case {
    const char* name;
    CaptureRequest request;
    std::vector<Expected> expected;  // of the main series, in order
  };
  const std::string timed = StillCapture("timed.bin", 4.0, true);
  const std::string untimed = StillCapture("untimed.bin", 4.0, false);
  const std::string oneMag = OneMagFrame("one-mag.bin");
  const std::vector<Case> cases = {
      {"from the times",
       {timed, std::nullopt, std::nullopt, {}},
       {{Quantity::Gyro, RateSource::Times, "", ""},
        {Quantity::Acc, RateSource::Times, "", ""},
        {Quantity::Angle, RateSource::Times, "", ""},
        {Quantity::Mag, RateSource::Times, "", ""}}},
      {"one given, the others from their counts",
       {untimed, std::vector<GivenRate>{{"", 100.0}}, std::nullopt, {}},
       {{Quantity::Gyro, RateSource::Given, "", ""},
        {Quantity::Acc, RateSource::Counts, "gyro", ""},
        {Quantity::Angle, RateSource::Counts, "gyro", ""},
        {Quantity::Mag, RateSource::Counts, "gyro", ""}}},
      {"one group asked for",
       {untimed, std::vector<GivenRate>{{"mag", 10.0}}, Quantity::Mag, {}},
       {{Quantity::Mag, RateSource::Given, "", ""}}},
      {"a series the times give no rate: its note, and still its source",
       {oneMag, std::nullopt, std::nullopt, {}},
       {{Quantity::Gyro, RateSource::Times, "", ""},
        {Quantity::Mag, RateSource::Times, "", std::string(kNoRateFromTimes)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureAnalysis run = AnalyseCapture(c.request);
    ASSERT_EQ(run.end, CaptureAnalysis::End::Done) << run.error;
    std::vector<const SeriesAnalysis*> main;
    for (const SeriesAnalysis& a : run.analyses)
      if (a.quantity == Quantity::Gyro || a.quantity == Quantity::Acc ||
          a.source != decode::FrameType::Combined)
        main.push_back(&a);
    ASSERT_EQ(main.size(), c.expected.size());
    for (std::size_t i = 0; i < main.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(main[i]->quantity, c.expected[i].quantity);
      EXPECT_EQ(main[i]->rateSource, c.expected[i].source);
      EXPECT_EQ(main[i]->rateReference, c.expected[i].reference);
      EXPECT_EQ(main[i]->note, c.expected[i].note);
      if (c.expected[i].note.empty()) {
        EXPECT_GT(main[i]->rateHz, 0.0);
      }
      EXPECT_GT(main[i]->samples, 0u);
    }
  }
}

TEST_F(AnalysisRequestTest, FailuresSayWhyWithTheirKind) {
  using Failure = CaptureAnalysis::Failure;
  const std::string empty = Path("empty.bin");
  testsupport::WriteFileBytes(empty, Bytes{});
  const std::string gyroOnly = Path("gyro-only.bin");
  {
    Bytes bytes;
    for (int i = 0; i < 50; ++i) {
      const Bytes f = sim::EncodeTriple(decode::FrameType::Gyro, 1, 2, 3);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    testsupport::WriteFileBytes(gyroOnly, bytes);
  }
  struct Case {
    CaptureRequest request;
    Failure failure;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{Path("missing.bin"), std::vector<GivenRate>{{"", 100}}, std::nullopt, {}},
       Failure::Read,
       "cannot open '" + Path("missing.bin") + "': No such file or directory"},
      {{empty, std::vector<GivenRate>{{"", 100}}, std::nullopt, {}},
       Failure::NoSeries,
       "no gyro, acc, angle or mag frames in '" + empty + "'"},
      {{gyroOnly, std::vector<GivenRate>{{"", 100}}, Quantity::Mag, {}},
       Failure::NoSeries,
       "no mag frames in '" + gyroOnly + "'"},
      {{gyroOnly, std::vector<GivenRate>{{"mag", 10}}, std::nullopt, {}},
       Failure::GivenRate,
       "no mag frames for the rate given to them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CaptureAnalysis run = AnalyseCapture(c.request);
    EXPECT_EQ(run.end, CaptureAnalysis::End::Failed);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(run.error, c.error);
    EXPECT_TRUE(run.analyses.empty());
  }
}

TEST_F(AnalysisRequestTest, ACancelIsACancelNotAMessage) {
  const std::string path = StillCapture("cancelled.bin", 4.0, true);
  std::atomic<bool> cancel{true};
  const CaptureAnalysis run = AnalyseCapture({path, std::nullopt, std::nullopt, {}}, {}, &cancel);
  EXPECT_EQ(run.end, CaptureAnalysis::End::Cancelled);
  EXPECT_EQ(run.failure, CaptureAnalysis::Failure::None);
  EXPECT_TRUE(run.analyses.empty());
  // Set during the analyses (after the read): no series is begun after it.
  std::atomic<bool> late{false};
  const CaptureAnalysis stopped = AnalyseCapture(
      {path, std::nullopt, std::nullopt, {}},
      [&](double share) {
        if (share > 0.5) late = true;
      },
      &late);
  EXPECT_EQ(stopped.end, CaptureAnalysis::End::Cancelled);
}

// The live line's series: the rates measured or given, the note of one not measured yet.
TEST(AnalysisRequest, LiveSeriesTakeTheirMeasuredOrGivenRates) {
  FrameSeriesCollector collector;
  for (int i = 0; i < 64; ++i) {
    for (const decode::FrameType type : {decode::FrameType::Gyro, decode::FrameType::Acc}) {
      const Bytes f = sim::EncodeTriple(type, static_cast<std::int16_t>(i % 9), 4, -2);
      collector.Take(type, f, static_cast<std::uint64_t>(i) * 22);
    }
  }
  const std::vector<const FrameSeries*> series = SeriesToAnalyse(collector);
  ASSERT_EQ(series.size(), 2u);
  const MeasuredRate measured = [](const FrameSeries& s) -> std::optional<double> {
    if (s.quantity == Quantity::Gyro) return 50.0;
    return std::nullopt;  // not measured yet
  };
  struct Case {
    const char* name;
    std::optional<std::vector<GivenRate>> given;
    std::vector<RateSource> sources;
    std::vector<std::string> notes;
  };
  for (const Case& c : {Case{"measured",
                             std::nullopt,
                             {RateSource::Live, RateSource::Live},
                             {"", std::string(kNoRateLive)}},
                        Case{"given",
                             std::vector<GivenRate>{{"acc", 20.0}},
                             {RateSource::Counts, RateSource::Given},
                             {"", ""}}}) {
    SCOPED_TRACE(c.name);
    std::vector<SeriesRate> rates;
    std::string error;
    ASSERT_TRUE(ChooseRates(collector, series, c.given, measured, RateSource::Live, rates, error))
        << error;
    const std::vector<SeriesAnalysis> results = AnalyseEach(series, rates, {}, {}, kNoRateLive);
    ASSERT_EQ(results.size(), 2u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].rateSource, c.sources[i]) << i;
      EXPECT_EQ(results[i].note, c.notes[i]) << i;
      EXPECT_EQ(results[i].samples, 64u) << i;
    }
  }
  std::atomic<bool> cancel{true};
  std::vector<SeriesRate> rates;
  std::string error;
  ASSERT_TRUE(
      ChooseRates(collector, series, std::nullopt, measured, RateSource::Live, rates, error));
  EXPECT_TRUE(AnalyseEach(series, rates, {}, {}, kNoRateLive, {}, &cancel).empty());
}

TEST(AnalysisRequest, ImuYamlTakesTheFirstWholeGyroAndAcc) {
  std::vector<SeriesAnalysis> analyses(5);
  analyses[0].quantity = Quantity::Gyro;
  analyses[0].note = std::string(kNoRateFromTimes);
  analyses[1].quantity = Quantity::Angle;
  analyses[2].quantity = Quantity::Acc;
  analyses[3].quantity = Quantity::Gyro;
  analyses[4].quantity = Quantity::Acc;
  const ImuYamlSources sources = ImuYamlSourcesOf(analyses);
  EXPECT_EQ(sources.gyro, &analyses[3]) << "a gyro without a rate is not taken";
  EXPECT_EQ(sources.acc, &analyses[2]);
  EXPECT_TRUE(sources.Any());
  EXPECT_FALSE(ImuYamlSourcesOf({analyses[0], analyses[1]}).Any());
}

}  // namespace
}  // namespace tolvane::analysis
