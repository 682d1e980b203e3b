// The Analysis window: live collection through the main window's tick, a capture file read on
// the worker, the table's terms against a still module's chosen noise, export, bad input and
// cancel.
#include "app/analysis/analysis_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLogValueAxis>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "analysis/analysis_request.h"
#include "analysis/report.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"
#include "sim/still_model.h"
#include "support/fifo_drain.h"
#include "support/file_size_limit.h"

namespace tolvane::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

QString TempFolder() {
  static const QString folder = [] {
    const QString path = QDir::temp().filePath(
        QStringLiteral("tolvane-analysis-test-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(path);
    ::setenv("XDG_CONFIG_HOME", path.toLocal8Bit().constData(), 1);
    return path;
  }();
  return folder;
}

QString WriteCapture(const QString& name, const Bytes& bytes) {
  const QString path = QDir(TempFolder()).filePath(name);
  std::ofstream(path.toStdString(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes StillCapture(const sim::StillParameters& p, double seconds) {
  sim::StillStream stream(p, sim::StillStream::DefaultMix(), 5);
  Bytes bytes;
  stream.AppendUntil(seconds, bytes);
  return bytes;
}

// The table's cell of row `name` (its vertical header) and column `axis`, or "".
QString Cell(QTableWidget* t, const QString& name, int axis) {
  for (int r = 0; r < t->rowCount(); ++r)
    if (t->verticalHeaderItem(r)->text().startsWith(name))
      return t->item(r, axis) ? t->item(r, axis)->text() : QString();
  return {};
}
// The leading number of a cell ("0.00531 °/s/√Hz = ...").
double Leading(const QString& text) { return text.section(' ', 0, 0).toDouble(); }

double WithRounding(double density, double countsPerUnit, double rateHz) {
  const double q = 1.0 / countsPerUnit;
  return std::sqrt(density * density + q * q / 12.0 / rateHz);
}

bool RunToEnd(AnalysisWindow* w, bool expectOk) {
  QSignalSpy done(w, &AnalysisWindow::AnalysisDone);
  if (!w->Analyse()) return false;
  if (!test::WaitFor([&] { return done.count() > 0; }, 60000)) return false;
  return done.takeFirst().at(0).toBool() == expectOk;
}

class AnalysisWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempFolder();
    window = std::make_unique<AnalysisWindow>(nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  std::unique_ptr<AnalysisWindow> window;
};

// A capture of a still module with known noise: the table gives it back with its units, and
// every export writes a file a reader takes.
TEST_F(AnalysisWindowTest, ACaptureFilesTermsComeBackInTheTable) {
  sim::StillParameters p;
  p.gyro = {0.008, 0.004, 30.0, 0.0};
  p.acc = {2e-4, 0.0, 30.0, 4e-5};
  const QString path = WriteCapture(QStringLiteral("still.bin"), StillCapture(p, 7200));
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  window->filePath->setText(path);
  window->rateField->setText(QStringLiteral("100"));
  EXPECT_EQ(window->rateSource->text(), QStringLiteral("100 Hz (given)"));
  ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
  EXPECT_EQ(window->progress->value(), window->progress->maximum());
  QStringList groups;
  for (int i = 0; i < window->group->count(); ++i) groups << window->group->itemText(i);
  EXPECT_EQ(groups, (QStringList{"gyro", "acc", "angle", "mag"}));

  window->group->setCurrentIndex(0);
  const double n = WithRounding(0.008, 16.4, 100);
  for (int axis = 0; axis < 3; ++axis) {
    const QString white = Cell(window->terms, QStringLiteral("White noise"), axis);
    EXPECT_TRUE(white.contains(QStringLiteral("°/s/√Hz")) && white.contains(QStringLiteral("°/√h")))
        << white.toStdString();
    EXPECT_NEAR(Leading(white), n, 0.05 * n);
    const QString bias = Cell(window->terms, QStringLiteral("Bias instability"), axis);
    EXPECT_NEAR(Leading(bias), 0.004, 0.3 * 0.004) << bias.toStdString();
    EXPECT_TRUE(bias.contains(QStringLiteral("°/h"))) << bias.toStdString();
    EXPECT_TRUE(Cell(window->terms, QStringLiteral("Sample rate"), axis).contains("given"));
  }
  EXPECT_FALSE(window->adevChart->chart()->series().isEmpty());
  EXPECT_FALSE(window->spectrumChart->chart()->series().isEmpty());
  // The README's picture of the window.
  QTest::qWait(100);
  window->grab().save(QStringLiteral(TOLVANE_SCREENSHOT_DIR "/analysis.png"));

  window->group->setCurrentIndex(1);
  const double na = WithRounding(2e-4, 4096, 100);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(Leading(Cell(window->terms, QStringLiteral("White noise"), axis)), na, 0.05 * na);
    const QString walk = Cell(window->terms, QStringLiteral("Random walk"), axis);
    EXPECT_NEAR(Leading(walk), 4e-5, 0.3 * 4e-5) << walk.toStdString();
    EXPECT_TRUE(walk.contains(QStringLiteral("g/√s"))) << walk.toStdString();
  }
  EXPECT_NEAR(Leading(Cell(window->terms, QStringLiteral("Mean"), 2)), 1.0, 1e-3);

  const QDir dir(TempFolder());
  ASSERT_TRUE(window->SavePlot(dir.filePath("adev.png")));
  EXPECT_FALSE(QImage(dir.filePath("adev.png")).isNull());
  ASSERT_TRUE(window->SavePlot(dir.filePath("adev.svg")));
  QFile svg(dir.filePath("adev.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  EXPECT_TRUE(svg.readAll().contains("<svg"));
  ASSERT_TRUE(window->SaveCurves(dir.filePath("curves.csv")));
  QFile csv(dir.filePath("curves.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(csv.readLine().startsWith("group,source,axis,curve,x,y,error,terms"));
  ASSERT_TRUE(window->SaveImuYaml(dir.filePath("imu.yaml")));
  QFile yaml(dir.filePath("imu.yaml"));
  ASSERT_TRUE(yaml.open(QIODevice::ReadOnly));
  const QByteArray text = yaml.readAll();
  EXPECT_TRUE(text.contains("update_rate: 100") && text.contains("gyroscope_noise_density: "));
  // A place that cannot be written: false, and the reason in the status line.
  EXPECT_FALSE(window->SaveCurves(dir.filePath("missing/curves.csv")));
  EXPECT_TRUE(window->status->text().startsWith("Curves not written: cannot write '"))
      << window->status->text().toStdString();
}

// Every save is made whole in memory and written beside its target: the capture analysed
// (either name), a FIFO and a missing folder are refused without blocking and leave what was
// there; a full disk is reported, never called written, and the old file stays whole; the
// dialogs offer a file name in a folder that exists.
TEST_F(AnalysisWindowTest, SavesNeverDestroyAndTheirDialogsOfferAFileName) {
  const QDir dir(TempFolder());
  const QString capture = WriteCapture(QStringLiteral("short.bin"), StillCapture({}, 60));
  std::ofstream((capture + ".times").toStdString()) << "not a times file";
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  window->filePath->setText(capture);
  window->rateField->setText(QStringLiteral("100"));
  ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
  };
  const QByteArray bytes = read(capture);
  const QString fifo = dir.filePath(QStringLiteral("fifo.svg"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // A wrong open or write of the FIFO neither blocks the test nor goes unseen.
  testsupport::FifoDrain fifoDrain(fifo.toStdString());
  ASSERT_TRUE(fifoDrain.Ok());

  using Save = bool (AnalysisWindow::*)(const QString&);
  const std::vector<std::pair<Save, QString>> saves = {
      {&AnalysisWindow::SavePlot, QStringLiteral("Plot")},
      {&AnalysisWindow::SaveCurves, QStringLiteral("Curves")},
      {&AnalysisWindow::SaveImuYaml, QStringLiteral("imu.yaml")}};
  const std::vector<std::pair<QString, QString>> refused = {
      {capture, "'" + capture + "' is the capture being analysed: choose another name"},
      {capture + ".times",
       "'" + capture + ".times' is the capture being analysed: choose another name"},
      {fifo, "'" + fifo + "' is a FIFO, not a regular file"},
      {dir.filePath("missing/x.svg"),
       "cannot write '" + dir.filePath("missing/x.svg") + "': No such file or directory"},
  };
  for (const auto& [save, what] : saves) {
    for (const auto& [target, reason] : refused) {
      SCOPED_TRACE((what + " to " + target).toStdString());
      EXPECT_FALSE((window.get()->*save)(target));
      EXPECT_EQ(window->status->text(), what + " not written: " + reason);
    }
  }
  EXPECT_EQ(read(capture), bytes);
  EXPECT_EQ(read(capture + ".times"), "not a times file");
  EXPECT_EQ(fifoDrain.Bytes(), 0u) << "bytes were written into the FIFO";

  // A full disk: the failure is said, the old file is whole, nothing is left beside it.
  for (const auto& [save, what] : saves) {
    for (const char* name : {"old.svg", "old.png", "old.yaml"}) {
      if ((save == &AnalysisWindow::SavePlot) != (name != std::string("old.yaml"))) continue;
      SCOPED_TRACE((what + " to " + name).toStdString());
      const QString target = dir.filePath(QString::fromLatin1(name));
      std::ofstream(target.toStdString()) << "precious\n";
      bool saved = true;
      {
        testsupport::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.Ok());
        saved = (window.get()->*save)(target);
      }
      EXPECT_FALSE(saved);
      EXPECT_EQ(window->status->text(),
                what + " not written: cannot write '" + target + "': File too large");
      EXPECT_EQ(read(target), "precious\n");
      EXPECT_TRUE(
          dir.entryList({"." + QString::fromLatin1(name) + ".*"}, QDir::Hidden | QDir::Files)
              .isEmpty());
    }
  }

  // A home without a documents folder: each dialog proposes a file there, not "Documents".
  const QString home = dir.filePath(QStringLiteral("home-without-documents"));
  ASSERT_TRUE(QDir().mkpath(home));
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.toLocal8Bit());
  EXPECT_EQ(test::ProposedFile(window.get(), window->savePlot, "savePlotDialog"),
            home + "/short-adev.png");
  EXPECT_EQ(test::ProposedFile(window.get(), window->saveCsv, "saveCsvDialog"),
            home + "/short-curves.csv");
  EXPECT_EQ(test::ProposedFile(window.get(), window->saveYaml, "saveYamlDialog"),
            home + "/imu.yaml");
  EXPECT_EQ(test::ProposedFile(window.get(), window->openFile, "openCaptureDialog"), home);
  qputenv("HOME", savedHome);
}

// A capture with its times file, as the viewer records one (a block every 50 ms): with the rate
// field empty the rate comes from the times, and the table says so. Where the times break half
// way (the second half's records start again at 0, as another capture's), the rate comes from
// the first half and the status says where the times end. Where the module stalls half way,
// the rate stays and the samples row says where the gap is.
TEST_F(AnalysisWindowTest, TheRateOfACaptureWithTimes) {
  auto put = [](QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.append(static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
  };
  sim::StillStream stream({}, sim::StillStream::DefaultMix(), 4);
  Bytes bytes;
  QByteArray times("TLVTIMES");
  put(times, 1, 4);
  put(times, 115200, 4);
  put(times, 0, 8);  // the start's wall-clock time
  put(times, 0, 8);  // reserved
  QByteArray broken = times, stalled = times;
  std::uint64_t half = 0;
  for (int tick = 1; tick <= 1200; ++tick) {
    stream.AppendUntil(tick * 0.05, bytes);
    put(times, bytes.size(), 8);
    put(times, static_cast<std::uint64_t>(tick) * 50'000'000ULL, 8);
    put(broken, bytes.size(), 8);
    put(broken, static_cast<std::uint64_t>(tick <= 600 ? tick : tick - 600) * 50'000'000ULL, 8);
    // The module silent for a minute half way.
    put(stalled, bytes.size(), 8);
    put(stalled, static_cast<std::uint64_t>(tick <= 600 ? tick : tick + 1200) * 50'000'000ULL, 8);
    if (tick == 600) half = bytes.size();
  }
  const QString path = WriteCapture(QStringLiteral("timed.bin"), bytes);
  for (const QByteArray& written : {times, broken, stalled}) {
    QFile timesFile(path + ".times");
    ASSERT_TRUE(timesFile.open(QIODevice::WriteOnly));
    timesFile.write(written);
    timesFile.close();
    window->source->setCurrentIndex(AnalysisWindow::kFile);
    window->filePath->setText(path);
    window->rateField->clear();
    ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
    const QString rate = Cell(window->terms, QStringLiteral("Sample rate"), 0);
    EXPECT_TRUE(rate.endsWith("Hz (from the capture's times)")) << rate.toStdString();
    EXPECT_NEAR(Leading(rate), 100.0, 0.2);
    // The stall is a gap: the samples span the time with frames, in two segments.
    const QString samples = Cell(window->terms, QStringLiteral("Samples"), 0);
    EXPECT_EQ(samples.endsWith(QStringLiteral(" in 2 segments (1 gap without frames, 1 min 00 s)")),
              written == stalled)
        << samples.toStdString();
    if (written == broken) {
      // The status names the file the results are of, then the note.
      EXPECT_TRUE(window->status->text().startsWith(
          path + QStringLiteral(": times end at byte %1 of %2 (a record goes back in time): the "
                                "rates come from the frames before it")
                     .arg(half)
                     .arg(bytes.size())))
          << window->status->text().toStdString();
    }
  }
}

// A capture without times given one rate: each group's table shows its own rate and where it
// came from (the still module sends angle and mag at a tenth of the gyro's rate), and its
// samples span the capture's ten minutes; the Rate field takes the forms of --rate.
TEST_F(AnalysisWindowTest, EachGroupShowsItsOwnRateAndWhereItCameFrom) {
  const QString path = WriteCapture(QStringLiteral("tenth.bin"), StillCapture({}, 600));
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  window->filePath->setText(path);
  struct Case {
    QString field, label;
    std::vector<std::pair<QString, QString>> rates;  // group, its Sample rate cell
  };
  const std::vector<Case> cases{
      {"100",
       "100 Hz (given)",
       {{"gyro", "100 Hz (given)"},
        {"acc", "100 Hz (from frame counts against gyro's given rate)"},
        {"angle", "10 Hz (from frame counts against gyro's given rate)"},
        {"mag", "10 Hz (from frame counts against gyro's given rate)"}}},
      {"mag=10",
       "mag 10 Hz (given; the others from frame counts)",
       {{"gyro", "100 Hz (from frame counts against mag's given rate)"}, {"mag", "10 Hz (given)"}}},
      {"gyro=100, mag=10",
       "gyro 100 Hz, mag 10 Hz (given; the others from frame counts)",
       {{"gyro", "100 Hz (given)"},
        {"angle", "10 Hz (from frame counts against gyro's given rate)"},
        {"mag", "10 Hz (given)"}}},
  };
  for (const Case& c : cases) {
    window->rateField->setText(c.field);
    EXPECT_EQ(window->rateSource->text().toStdString(), c.label.toStdString());
    ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
    for (const auto& [name, rate] : c.rates) {
      window->group->setCurrentIndex(window->group->findText(name));
      ASSERT_EQ(window->group->currentText(), name);
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(Cell(window->terms, QStringLiteral("Sample rate"), axis).toStdString(),
                  rate.toStdString())
            << c.field.toStdString() << " " << name.toStdString();
        const QString samples = Cell(window->terms, QStringLiteral("Samples"), axis);
        EXPECT_TRUE(samples.endsWith(QStringLiteral(", 10 min 00 s")))
            << c.field.toStdString() << " " << name.toStdString() << ": " << samples.toStdString();
      }
    }
  }
  // Bad texts: the label and the status say why, and nothing runs.
  for (const QString& bad : {QStringLiteral("temp=10"), QStringLiteral("mag=0")}) {
    window->rateField->setText(bad);
    EXPECT_TRUE(window->rateSource->text().startsWith(QStringLiteral("not a rate: ")));
    EXPECT_FALSE(window->Analyse());
    EXPECT_TRUE(window->status->text().startsWith(QStringLiteral("The rate is not one: ")))
        << window->status->text().toStdString();
  }
  window->rateField->setText(QStringLiteral("temp=10"));
  EXPECT_TRUE(window->rateSource->text().contains(QStringLiteral("unknown group 'temp'")));
}

TEST_F(AnalysisWindowTest, BadInputSaysWhyAndNeverShowsNaN) {
  Bytes few;
  for (int i = 0; i < 5; ++i) {
    const Bytes f = sim::EncodeTriple(decode::FrameType::Gyro, 1, 2, 3);
    few.insert(few.end(), f.begin(), f.end());
  }
  const QString fewPath = WriteCapture(QStringLiteral("few.bin"), few);
  const QString emptyPath = WriteCapture(QStringLiteral("empty.bin"), {});
  struct Case {
    QString path, rate;
    bool starts;  // whether the run starts on the worker
    QString status;
  };
  const std::vector<Case> cases{
      {fewPath, QString(), false, "This capture has no times: enter its rate (Hz)."},
      {fewPath, QStringLiteral("0"), false, "The rate is not a number of Hz above 0."},
      {fewPath, QStringLiteral("abc"), false, "The rate is not a number of Hz above 0."},
      {QString(), QStringLiteral("100"), false, "Choose a capture file first."},
      {emptyPath, QStringLiteral("100"), true, "no gyro, acc, angle or mag frames in"},
      {QDir(TempFolder()).filePath("missing.bin"), QStringLiteral("100"), true, "cannot open"},
      {fewPath, QStringLiteral("100"), true, "gyro: too few samples (5; at least 8 needed)"},
  };
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  for (const Case& c : cases) {
    window->filePath->setText(c.path);
    window->rateField->setText(c.rate);
    QSignalSpy done(window.get(), &AnalysisWindow::AnalysisDone);
    EXPECT_EQ(window->Analyse(), c.starts) << c.status.toStdString();
    if (c.starts) {
      ASSERT_TRUE(test::WaitFor([&] { return done.count() > 0; }, 10000));
    }
    EXPECT_TRUE(window->status->text().contains(c.status)) << window->status->text().toStdString();
    for (int r = 0; r < window->terms->rowCount(); ++r) {
      for (int a = 0; a < 3; ++a) {
        if (auto* item = window->terms->item(r, a)) {
          EXPECT_FALSE(item->text().contains("nan", Qt::CaseInsensitive));
        }
      }
    }
  }
  // The live source with nothing collected.
  window->source->setCurrentIndex(AnalysisWindow::kLive);
  window->rateField->clear();
  EXPECT_FALSE(window->Analyse());
  EXPECT_TRUE(window->status->text().startsWith("No frames collected"));
}

// The window and tolvane-decode --analyse make one request of a capture: the same results, to
// the byte in the report's JSON, also for a series whose rate the times do not give (its note
// and its rate source) and for rates given as the Rate field and --rate take them.
TEST_F(AnalysisWindowTest, TheResultsAreTheToolsOnTheSameCapture) {
  auto put = [](QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.append(static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
  };
  // Gyro frames in 10 ms reads and a single Mag frame: the times give the Mag series no rate.
  Bytes bytes;
  QByteArray times("TLVTIMES");
  put(times, 1, 4);
  put(times, 115200, 4);
  put(times, 0, 16);
  for (int i = 1; i <= 400; ++i) {
    const Bytes gyro = sim::EncodeTriple(decode::FrameType::Gyro, static_cast<std::int16_t>(i % 7),
                                         -3, static_cast<std::int16_t>(i % 5));
    bytes.insert(bytes.end(), gyro.begin(), gyro.end());
    if (i == 200) {
      const Bytes mag = sim::EncodeTriple(decode::FrameType::Mag, 100, 200, 300);
      bytes.insert(bytes.end(), mag.begin(), mag.end());
    }
    put(times, bytes.size(), 8);
    put(times, static_cast<std::uint64_t>(i) * 10'000'000ULL, 8);
  }
  const QString timed = WriteCapture(QStringLiteral("one-mag.bin"), bytes);
  {
    QFile f(timed + ".times");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(times);
  }
  const QString untimed = WriteCapture(QStringLiteral("untimed.bin"), StillCapture({}, 20.0));
  struct Case {
    QString path, rate;
  };
  for (const Case& c : {Case{timed, QString()}, Case{untimed, QStringLiteral("100")},
                        Case{untimed, QStringLiteral("mag=10")}}) {
    SCOPED_TRACE((c.path + " " + c.rate).toStdString());
    window->source->setCurrentIndex(AnalysisWindow::kFile);
    window->filePath->setText(c.path);
    window->rateField->setText(c.rate);
    ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
    QStringList arguments{QStringLiteral("--analyse"), c.path};
    if (!c.rate.isEmpty()) arguments << QStringLiteral("--rate") << c.rate;
    QProcess tool;
    tool.start(QStringLiteral(TOLVANE_DECODE_BIN), arguments);
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const std::string json = tool.readAllStandardOutput().toStdString();
    EXPECT_EQ(analysis::AnalysisJson(window->Results()) + "\n", json);
    if (c.rate.isEmpty()) {
      ASSERT_EQ(window->Results().size(), 2u);
      const analysis::SeriesAnalysis& mag = window->Results()[1];
      EXPECT_EQ(mag.quantity, analysis::Quantity::Mag);
      EXPECT_EQ(mag.note, analysis::kNoRateFromTimes);
      EXPECT_EQ(mag.rateSource, analysis::RateSource::Times);
    }
  }
}

// While a run reads its capture (a FIFO in the test's folder whose writer comes later), the
// source cannot be changed under it: the results shown are those of the file named.
TEST_F(AnalysisWindowTest, ResultsStayTiedToTheFileThatMadeThem) {
  std::signal(SIGPIPE, SIG_IGN);
  const QString fifo = QDir(TempFolder()).filePath("tied.fifo");
  const QString other = WriteCapture(QStringLiteral("other.bin"), StillCapture({}, 5.0));
  ::unlink(fifo.toLocal8Bit().constData());
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  window->filePath->setText(fifo);
  window->rateField->setText(QStringLiteral("100"));
  QSignalSpy done(window.get(), &AnalysisWindow::AnalysisDone);
  ASSERT_TRUE(window->Analyse());
  ASSERT_TRUE(window->Running());

  // The user tries another file by typing, and the live source; the file box's button (a
  // modal dialog) is off too.
  window->filePath->selectAll();
  QTest::keyClicks(window->filePath, other);
  QTest::keyClick(window->source, Qt::Key_Up);
  EXPECT_EQ(window->filePath->text(), fifo);
  EXPECT_EQ(window->source->currentIndex(), AnalysisWindow::kFile);
  EXPECT_FALSE(window->filePath->isEnabled());
  EXPECT_FALSE(window->openFile->isEnabled());
  EXPECT_FALSE(window->source->isEnabled());

  // The capture comes, the run ends: the results are of the file still named, and say so.
  std::thread writer([&] {
    const Bytes bytes = StillCapture({}, 20.0);
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  ASSERT_TRUE(test::WaitFor([&] { return done.count() > 0; }, 60000));
  writer.join();
  EXPECT_TRUE(done.takeFirst().at(0).toBool()) << window->status->text().toStdString();
  EXPECT_EQ(window->filePath->text(), fifo);
  EXPECT_TRUE(window->status->text().startsWith("Done: " + fifo))
      << window->status->text().toStdString();
  EXPECT_FALSE(window->Results().empty());
  // Free again for the next run.
  EXPECT_TRUE(window->filePath->isEnabled());
  EXPECT_TRUE(window->openFile->isEnabled());
  EXPECT_TRUE(window->source->isEnabled());
  ::unlink(fifo.toLocal8Bit().constData());
}

// Every group's plots: the marks inside the plotted range, at least two numbers on each axis
// (also where a curve stays inside one decade), and the plot saved at the size chosen.
TEST_F(AnalysisWindowTest, PlotsKeepTheirMarksAndNumbersAndSaveAtTheChosenSize) {
  sim::StillParameters p;
  p.gyro = {0.008, 0.004, 30.0, 0.0};
  p.acc = {2e-4, 0.0, 30.0, 4e-5};
  struct Capture {
    const char* name;
    double seconds;
  };
  for (const Capture& c : {Capture{"marks-short.bin", 120}, Capture{"marks-long.bin", 3600}}) {
    SCOPED_TRACE(c.name);
    window->source->setCurrentIndex(AnalysisWindow::kFile);
    window->filePath->setText(
        WriteCapture(QString::fromLatin1(c.name), StillCapture(p, c.seconds)));
    window->rateField->setText(QStringLiteral("100"));
    ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
    for (int g = 0; g < window->group->count(); ++g) {
      window->group->setCurrentIndex(g);
      SCOPED_TRACE(window->group->currentText().toStdString());
      for (QChartView* view : {window->adevChart, window->spectrumChart}) {
        QChart* chart = view->chart();
        SCOPED_TRACE(view->objectName().toStdString());
        const auto logAxis = [&](Qt::Orientation o) -> QLogValueAxis* {
          for (QAbstractAxis* a : chart->axes(o))
            if (auto* log = qobject_cast<QLogValueAxis*>(a)) return log;
          return nullptr;
        };
        QLogValueAxis* x = logAxis(Qt::Horizontal);
        QLogValueAxis* y = logAxis(Qt::Vertical);
        ASSERT_TRUE(x && y);
        for (QAbstractSeries* series : chart->series()) {
          auto* marks = qobject_cast<QScatterSeries*>(series);
          if (!marks) continue;
          for (const QPointF& m : marks->points()) {
            EXPECT_TRUE(m.x() >= x->min() && m.x() <= x->max()) << m.x();
            EXPECT_TRUE(m.y() >= y->min() && m.y() <= y->max())
                << m.y() << " outside " << y->min() << " to " << y->max();
          }
        }
        for (const Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
          int numbers = 0;
          for (QAbstractAxis* a : chart->axes(o)) {
            if (auto* labels = qobject_cast<QCategoryAxis*>(a); labels && labels->labelsVisible())
              numbers += static_cast<int>(labels->categoriesLabels().size());
            if (auto* log = qobject_cast<QLogValueAxis*>(a); log && log->labelsVisible()) {
              // The log axis' own numbers: the powers of ten in its range.
              numbers += static_cast<int>(std::floor(std::log10(log->max())) -
                                          std::ceil(std::log10(log->min())) + 1);
            }
          }
          EXPECT_GE(numbers, 2) << (o == Qt::Horizontal ? "x" : "y");
        }
      }
    }
  }
  // The plot at the default size and at another chosen, the window's chart as it was after.
  const QSize shown = window->adevChart->size();
  const QDir dir(TempFolder());
  EXPECT_EQ(window->plotSize->currentData().toSize(), QSize(1600, 1000));
  ASSERT_TRUE(window->SavePlot(dir.filePath("sized.png")));
  const QImage image(dir.filePath("sized.png"));
  EXPECT_EQ(image.size(), QSize(1600, 1000));
  // Laid out at that size: the plot reaches the image's far corner, not only its top left.
  const QRgb ground = image.pixel(image.width() - 2, 2);
  int drawn = 0;
  for (int yy = image.height() / 2; yy < image.height() * 7 / 8; ++yy)
    for (int xx = image.width() / 2; xx < image.width() * 7 / 8; xx += 4)
      drawn += image.pixel(xx, yy) != ground;
  EXPECT_GT(drawn, 100);
  window->plotSize->setCurrentIndex(2);
  ASSERT_TRUE(window->SavePlot(dir.filePath("sized.svg")));
  QFile svg(dir.filePath("sized.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QByteArray text = svg.readAll();
  EXPECT_TRUE(text.contains("viewBox=\"0 0 2400 1500\"")) << text.left(400).toStdString();
  EXPECT_EQ(window->adevChart->size(), shown);
  EXPECT_EQ(window->adevChart->chart()->size(), QSizeF(shown));
}

// Whatever the rate label, the collected count and the status line say, no control moves and
// the window keeps its width; the Rate field shows either placeholder whole.
TEST_F(AnalysisWindowTest, ControlsKeepTheirPlacesWhateverTheTextsSay) {
  const std::vector<QWidget*> controls = {
      window->analyse, window->cancel,   window->segment, window->spacing,  window->progress,
      window->group,   window->savePlot, window->saveCsv, window->saveYaml, window->rateField};
  const auto places = [&] {
    window->layout()->activate();
    QApplication::processEvents();
    std::vector<QRect> at;
    for (QWidget* c : controls) at.emplace_back(c->mapTo(window.get(), QPoint(0, 0)), c->size());
    at.push_back(window->geometry());
    return at;
  };
  const std::vector<QRect> first = places();
  const QString longPath =
      QDir(TempFolder())
          .filePath(QStringLiteral(
              "a capture with a long name, taken on a bench in the lab over a weekend "
              "at 921600 baud and never opened.bin"));
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"a rate", [&] { window->rateField->setText(QStringLiteral("100")); }},
      {"rates of every group",
       [&] {
         window->rateField->setText(
             QStringLiteral("gyro=100.000001,acc=100.000002,angle=50.000003,mag=10.000004"));
       }},
      {"a bad rate", [&] { window->rateField->setText(QStringLiteral("gyro=abc,mag")); }},
      {"no rate", [&] { window->rateField->clear(); }},
      {"collecting", [&] { window->StartCollecting(); }},
      {"stopped", [&] { window->StopCollecting(); }},
      {"an error in the status line", [&] { window->Analyse(); }},
      {"the file source", [&] { window->source->setCurrentIndex(AnalysisWindow::kFile); }},
      {"a long file name that cannot be read",
       [&] {
         window->filePath->setText(longPath);
         window->Analyse();
       }},
      {"the live source again", [&] { window->source->setCurrentIndex(AnalysisWindow::kLive); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const std::vector<QRect> now = places();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      EXPECT_EQ(now[i], first[i]) << controls[i]->objectName().toStdString() << " at " << now[i].x()
                                  << "," << now[i].y() << " " << now[i].width() << " wide, was "
                                  << first[i].x() << "," << first[i].y() << " " << first[i].width();
    }
    EXPECT_EQ(now.back().width(), first.back().width()) << "the window widened itself";
    // A label cut to fit has its whole text in its tool tip.
    for (QLabel* label : {window->rateSource, window->collected, window->status}) {
      if (label->isVisible() &&
          label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
        EXPECT_EQ(label->toolTip(), label->text()) << label->objectName().toStdString();
      }
    }
    // The placeholder fits the line's text area.
    QStyleOptionFrame option;
    option.initFrom(window->rateField);
    option.rect = window->rateField->rect();
    option.lineWidth =
        window->rateField->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option);
    const QRect area = window->rateField->style()->subElementRect(QStyle::SE_LineEditContents,
                                                                  &option, window->rateField);
    EXPECT_LE(
        window->rateField->fontMetrics().horizontalAdvance(window->rateField->placeholderText()),
        area.width() - 4)
        << window->rateField->placeholderText().toStdString();
  }
}

// Results are of the source that made them: a new file or the other source clears them, and the
// status line says why.
TEST_F(AnalysisWindowTest, ResultsClearWhenTheSourceChanges) {
  const QString path = WriteCapture(QStringLiteral("cleared.bin"), StillCapture({}, 20.0));
  const QString other = WriteCapture(QStringLiteral("cleared-other.bin"), StillCapture({}, 5.0));
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"another file", [&] { window->filePath->setText(other); }},
      {"the live source", [&] { window->source->setCurrentIndex(AnalysisWindow::kLive); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window->source->setCurrentIndex(AnalysisWindow::kFile);
    window->filePath->setText(path);
    window->rateField->setText(QStringLiteral("100"));
    ASSERT_TRUE(RunToEnd(window.get(), true)) << window->status->text().toStdString();
    ASSERT_FALSE(window->Results().empty());
    ASSERT_GT(window->terms->rowCount(), 0);
    ASSERT_TRUE(window->savePlot->isEnabled());
    c.change();
    EXPECT_TRUE(window->Results().empty());
    EXPECT_EQ(window->group->count(), 0);
    EXPECT_EQ(window->terms->rowCount(), 0);
    EXPECT_TRUE(window->adevChart->chart()->series().isEmpty());
    EXPECT_TRUE(window->spectrumChart->chart()->series().isEmpty());
    for (QPushButton* b : {window->savePlot, window->saveCsv, window->saveYaml}) {
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    EXPECT_TRUE(window->status->text().contains(QStringLiteral("cleared.bin are cleared")))
        << window->status->text().toStdString();
  }
}

// A capture that keeps coming slowly (a FIFO in the test's folder): Cancel ends the run, the
// window stays as it was and can run again.
TEST_F(AnalysisWindowTest, CancelEndsALongRead) {
  std::signal(SIGPIPE, SIG_IGN);
  const QString fifo = QDir(TempFolder()).filePath("slow.fifo");
  ::unlink(fifo.toLocal8Bit().constData());
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  std::atomic<bool> stop{false};
  // The writer holds the FIFO open for reading and writing, so that it always has a writer
  // (never an end) whoever reads it, and writes a second of frames every 20 ms; a full pipe
  // just waits.
  const int fd = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::thread writer([&] {
    const Bytes block = StillCapture({}, 1.0);
    while (!stop) {
      (void)!::write(fd, block.data(), block.size());
      ::usleep(20000);
    }
  });
  window->source->setCurrentIndex(AnalysisWindow::kFile);
  window->filePath->setText(fifo);
  window->rateField->setText(QStringLiteral("100"));
  QSignalSpy done(window.get(), &AnalysisWindow::AnalysisDone);
  ASSERT_TRUE(window->Analyse());
  EXPECT_TRUE(window->Running());
  EXPECT_FALSE(window->analyse->isEnabled());
  EXPECT_TRUE(window->cancel->isEnabled());
  QTest::qWait(300);
  EXPECT_EQ(done.count(), 0) << "still reading";
  window->cancel->click();
  ASSERT_TRUE(test::WaitFor([&] { return done.count() > 0; }, 5000));
  EXPECT_FALSE(done.takeFirst().at(0).toBool());
  EXPECT_TRUE(window->status->text().startsWith("Cancelled"));
  EXPECT_FALSE(window->Running());
  EXPECT_TRUE(window->analyse->isEnabled());
  // Closed while it reads: the window stops its worker and goes.
  ASSERT_TRUE(window->Analyse());
  QTest::qWait(100);
  EXPECT_TRUE(window->Running());
  window.reset();
  stop = true;
  writer.join();
  ::close(fd);
}

// Through the main window: the menu item beside Console, every read of the tick collected from
// Collect on, the rate measured on the line, and the terms of what was collected.
TEST(AnalysisLive, CollectsEveryReadOfTheTick) {
  TempFolder();
  auto fake = std::make_unique<serial::FakeSerialPort>();
  serial::FakeSerialPort* port = fake.get();
  std::uint32_t now = 5000;
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();
  options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
  options.clock = [&] { return now; };
  FrmMain main(std::move(options));
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.Timer1->stop();
  QStringList captions;
  for (QAction* a : main.menuBar()->actions()) captions << a->text();
  ASSERT_EQ(captions.indexOf("Analysis"), captions.indexOf("Console") + 1);
  main.ana->trigger();
  AnalysisWindow* w = main.analysisWindow;
  ASSERT_NE(w, nullptr);
  main.findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(port->PortOpen());

  sim::StillStream stream({}, sim::StillStream::DefaultMix(), 9);
  int tick = 0;
  auto run = [&](int ticks) {
    for (const int end = tick + ticks; tick < end;) {
      ++tick;
      now += 50;
      Bytes bytes;
      stream.AppendUntil(tick * 0.05, bytes);
      port->Feed(bytes);
      main.Tick();
    }
  };
  run(40);  // two seconds before Collect: not kept
  w->collect->click();
  EXPECT_TRUE(w->Collecting());
  run(1300);  // 65 s
  w->collect->click();
  EXPECT_FALSE(w->Collecting());
  // Gyro and acc at 100 Hz, angle and mag at 10 Hz; the first read to the last is 64.95 s.
  EXPECT_EQ(w->collected->text(), "14300 frames, 1 min 04 s");
  EXPECT_TRUE(w->rateSource->text().contains("measured on the live line: gyro 100.0 Hz"))
      << w->rateSource->text().toStdString();
  ASSERT_TRUE(RunToEnd(w, true)) << w->status->text().toStdString();
  w->group->setCurrentIndex(0);
  const double n = WithRounding(sim::StillParameters{}.gyro.whiteDensity, 16.4, 100);
  EXPECT_NEAR(Leading(Cell(w->terms, "White noise", 0)), n, 0.08 * n);
  EXPECT_TRUE(Cell(w->terms, "Sample rate", 0).contains("measured on the live line"));
  EXPECT_TRUE(Cell(w->terms, "Samples", 0).startsWith("6500, "));
}

}  // namespace
}  // namespace tolvane::app
