// The Mag calibration window in the real main window: every Mag frame of the tick reaches it,
// a tumbled module's distortion comes back from the live port (a glitch on the line left out)
// and from a capture, a partial turn is refused on the map and in the verdict with the
// figures coloured as the verdict counts them, Send CalibrateMag starts the collection again,
// and the results are copied and saved.
#include "app/magcal/magcal_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "serial/replay_port.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "sim/tumble_model.h"
#include "support/fifo_drain.h"
#include "support/file_size_limit.h"

namespace tolvane::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// How long a read may take before the test calls it hung (ms); no result depends on it.
constexpr int kReadHangMs = 120000;

const double kSoft[3][3] = {{1.2, 0.1, 0.05}, {0.1, 0.9, -0.08}, {0.05, -0.08, 1.05}};

sim::TumbleSetting Setting(sim::TumbleMode mode) {
  sim::TumbleSetting s;
  s.mode = mode;
  s.hardIronGauss[0] = 0.30;
  s.hardIronGauss[1] = -0.20;
  s.hardIronGauss[2] = 0.10;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.softIron[i][j] = kSoft[i][j];
  return s;
}

sim::StreamBuilder Builder(sim::TumbleMode mode) {
  sim::StreamBuilder builder;
  const sim::TumbleModel model(Setting(mode), 2);
  builder.SetSource([model](double t) { return model.Reading(t); });
  return builder;
}

void ExpectTheDistortion(const magcal::MagResult& r) {
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_LT((r.calibration.offset - Eigen::Vector3d(0.30, -0.20, 0.10)).cwiseAbs().maxCoeff(),
            0.003);
  Eigen::Matrix3d soft;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) soft(i, j) = kSoft[i][j];
  const Eigen::Matrix3d expected = soft.inverse() / std::cbrt(soft.inverse().determinant());
  EXPECT_LT((r.calibration.correction - expected).cwiseAbs().maxCoeff(), 0.005);
}

class MagCalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts.emplace();
    options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();
    window->mcal->trigger();
    magcal = window->magcal;
    ASSERT_NE(magcal, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(magcal));
  }

  QString WriteCapture(sim::StreamBuilder builder, double seconds) {
    Bytes bytes;
    builder.AppendUntil(seconds, bytes);
    const QString path = dir.filePath(QStringLiteral("capture.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }

  /// Opens `path` in the window and waits for the read's end: its `ok`, and its reason (or the
  /// refusal's) in `error`.
  bool ReadCapture(const QString& path, QString* error = nullptr) {
    QSignalSpy ended(magcal, &MagCalWindow::CaptureRead);
    if (!magcal->OpenCapture(path, error)) return false;
    if (!ended.wait(kReadHangMs)) {
      ADD_FAILURE() << "the read of " << path.toStdString() << " never ended";
      return false;
    }
    if (error) *error = ended.front().at(1).toString();
    return ended.front().at(0).toBool();
  }

  QTemporaryDir dir;
  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
  MagCalWindow* magcal = nullptr;
  std::uint32_t now = 10000;
};

TEST_F(MagCalTest, TheTickHandsOverEveryMagFrameAndATumbleIsCalibrated) {
  window->findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(port->PortOpen());
  sim::StreamBuilder builder = Builder(sim::TumbleMode::All);
  // A glitch on the line: one Mag frame far off the sphere, halfway through.
  const Bytes glitch = sim::EncodeTriple(decode::FrameType::Mag, 30000, -30000, 30000);
  for (int tick = 1; tick <= 120; ++tick) {  // a minute at the default mix, half a second a read
    Bytes bytes;
    builder.AppendUntil(tick * 0.5, bytes);
    if (tick == 60) bytes.insert(bytes.end(), glitch.begin(), glitch.end());
    port->Feed(bytes);
    now += 50;
    window->Tick();
  }
  const auto built = builder.framesBuilt()[static_cast<std::size_t>(decode::FrameType::Mag)];
  EXPECT_EQ(magcal->session().buffer().offered(), built + 1) << "every Mag frame, not one a tick";
  // The window refits by itself, once a second while readings come in: the refit after the last
  // of them fits every point kept (a refit during the ticks fitted fewer).
  ASSERT_TRUE(test::WaitFor(
      [&] {
        const auto& result = magcal->session().result();
        return result.ok && result.points + result.rejected == magcal->session().buffer().size();
      },
      3000));
  ExpectTheDistortion(magcal->session().result());
  EXPECT_TRUE(magcal->session().result().good) << magcal->session().result().reasons;
  EXPECT_EQ(magcal->verdictLabel->text(), QStringLiteral("Good calibration"));
  // The glitch never counted: no Clear needed.
  const Eigen::Vector3d wild = Eigen::Vector3d(30000, -30000, 30000) / decode::kMagRawPerGauss;
  for (const auto& p : magcal->session().buffer().points()) EXPECT_GT((p - wild).norm(), 0.5);
  EXPECT_GE(magcal->session().result().unconfirmed, 1u);
  EXPECT_TRUE(magcal->calibrationLabel->text().contains(QStringLiteral("30.00")))
      << magcal->calibrationLabel->text().toStdString();

  // Stopped, the window takes no more readings; Clear forgets them.
  magcal->startButton->click();
  EXPECT_FALSE(magcal->collecting());
  Bytes more;
  builder.AppendUntil(70.0, more);
  port->Feed(more);
  window->Tick();
  EXPECT_EQ(magcal->session().buffer().offered(), built + 1);
  magcal->clearButton->click();
  EXPECT_EQ(magcal->session().buffer().size(), 0u);
  EXPECT_FALSE(magcal->session().result().ok);

  // The button sends the module's own calibration command, and the collection starts again
  // from nothing (also when it was stopped): the points so far are the old calibration's.
  Bytes again;
  builder.AppendUntil(80.0, again);
  magcal->startButton->click();
  ASSERT_TRUE(magcal->collecting());
  port->Feed(again);
  window->Tick();
  ASSERT_GT(magcal->session().buffer().size(), 0u);
  magcal->startButton->click();
  ASSERT_FALSE(magcal->collecting());
  port->ClearWritten();
  magcal->sendButton->click();
  EXPECT_EQ(port->Written(), Bytes({0xD6, 0x6D, 0x11, 0x11}));
  EXPECT_EQ(magcal->session().buffer().size(), 0u);
  EXPECT_EQ(magcal->session().buffer().offered(), 0u);
  EXPECT_FALSE(magcal->session().result().ok);
  EXPECT_TRUE(magcal->collecting());
  EXPECT_TRUE(magcal->StatusText().contains(QStringLiteral("CalibrateMag sent: collecting again")))
      << magcal->StatusText().toStdString();
  EXPECT_EQ(magcal->findChild<QLabel*>(QStringLiteral("MagStatus"))->text(), magcal->StatusText());
  Bytes after;
  builder.AppendUntil(82.0, after);
  port->Feed(after);
  window->Tick();
  EXPECT_GT(magcal->session().buffer().offered(), 0u) << "collecting the new calibration's";
}

TEST_F(MagCalTest, ACaptureIsCalibratedAndAFlatOrCapTurnIsRefusedOnTheMap) {
  struct Case {
    sim::TumbleMode mode;
    bool good;
  };
  for (const Case c : {Case{sim::TumbleMode::All, true}, Case{sim::TumbleMode::Cap, false},
                       Case{sim::TumbleMode::Flat, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    QString error;
    ASSERT_TRUE(ReadCapture(WriteCapture(Builder(c.mode), 60.0), &error)) << error.toStdString();
    const magcal::MagResult& r = magcal->session().result();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.good, c.good) << r.reasons;
    if (c.good) {
      ExpectTheDistortion(r);
    } else {
      EXPECT_TRUE(magcal->verdictLabel->text().startsWith(QStringLiteral("Not good: gaps")))
          << magcal->verdictLabel->text().toStdString();
      EXPECT_TRUE(magcal->verdictLabel->text().contains(QString::fromStdString(r.advice)))
          << "says what to do";
      EXPECT_FALSE(r.advice.empty());
    }
    // Each figure in the verdict's colour: red exactly where the verdict counts it over, and
    // never red beside "Good calibration".
    std::size_t red = 0;
    for (std::size_t i = 0; i < magcal::kJudged; ++i) {
      const auto which = static_cast<magcal::Judged>(i);
      const QLabel* value = magcal->findChild<QLabel*>(QStringLiteral("MagFigure(%1)").arg(i));
      ASSERT_NE(value, nullptr);
      const QColor shown = value->palette().color(value->foregroundRole());
      EXPECT_EQ(shown, r.over[i] ? MagCalWindow::kFigureOver : MagCalWindow::kFigureUnder) << i;
      EXPECT_EQ(magcal->FigureColour(which), shown) << i;
      red += shown == MagCalWindow::kFigureOver;
    }
    EXPECT_EQ(red == 0, c.good);
    // The README's pictures of the window.
    if (c.mode != sim::TumbleMode::Cap) {
      QApplication::processEvents();
      magcal->grab().save(QStringLiteral(TOLVANE_SCREENSHOT_DIR "/") +
                          (c.good ? "magcal-good.png" : "magcal-refused.png"));
    }
    // The map: a region is drawn in the colour of its count.
    QApplication::processEvents();
    const QImage map = magcal->coverage->grab().toImage();
    std::size_t greenRegions = 0, emptyRegions = 0;
    for (std::size_t region = 0; region < magcal::CoverageMap::kRegions; ++region) {
      const QPoint at = magcal->coverage->RegionRect(region).center().toPoint();
      const QColor colour = map.pixelColor(at * map.devicePixelRatio());
      const std::size_t n = magcal->session().coverage().Count(region);
      if (n >= 3) {
        EXPECT_EQ(colour, QColor(60, 170, 80)) << region;
      } else if (n == 0) {
        EXPECT_EQ(colour, QColor(235, 200, 200)) << region;
      }
      greenRegions += n >= 3;
      emptyRegions += n == 0;
    }
    if (c.good) {
      EXPECT_GE(greenRegions, 95u);
    } else {
      EXPECT_GE(emptyRegions, 15u);
    }
  }
}

TEST_F(MagCalTest, ResultsAreCopiedAndSavedAndBadFilesSayWhy) {
  ASSERT_TRUE(ReadCapture(WriteCapture(Builder(sim::TumbleMode::All), 60.0)));
  magcal->copyButton->click();
  EXPECT_EQ(QApplication::clipboard()->text(), magcal->ResultText());
  EXPECT_TRUE(magcal->ResultText().contains(QStringLiteral("Verdict: good")));
  const QString json = dir.filePath(QStringLiteral("cal.json"));
  ASSERT_TRUE(magcal->SaveJson(json));
  EXPECT_TRUE(magcal->StatusText().endsWith("; saved " + json))
      << magcal->StatusText().toStdString();
  EXPECT_EQ(magcal->findChild<QLabel*>(QStringLiteral("MagStatus"))->text(), magcal->StatusText());
  EXPECT_FALSE(magcal->ResultText().contains(QStringLiteral("uT"))) << "one spelling: µT";
  EXPECT_TRUE(magcal->ResultText().contains(magcal->calibrationLabel->text()))
      << "the window's calibration text is the copied one";
  QFile saved(json);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), magcal->ResultJson() + '\n');
  EXPECT_TRUE(magcal->ResultJson().contains(QStringLiteral("\"good\":true")));
  QString error;
  EXPECT_FALSE(magcal->SaveJson(dir.filePath(QStringLiteral("no/such/folder/cal.json")), &error));
  EXPECT_FALSE(error.isEmpty());

  struct Case {
    QString path;
    const char* says;
  };
  const QString noMag = dir.filePath(QStringLiteral("nomag.bin"));
  {
    QFile f(noMag);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, '\x55'));
  }
  for (const Case& c :
       {Case{dir.filePath(QStringLiteral("missing.bin")), "Cannot read"},
        Case{dir.path(), "Cannot read"}, Case{noMag, "holds no magnetometer frames"}}) {
    SCOPED_TRACE(c.says);
    QString why;
    EXPECT_FALSE(ReadCapture(c.path, &why));
    EXPECT_TRUE(why.contains(QString::fromLatin1(c.says))) << why.toStdString();
    EXPECT_EQ(magcal->verdictLabel->text(), why);
  }
}

// A capture is read off the UI thread: the progress dialog follows the read, the buttons that
// change the points wait for it, a second read is refused while one runs, and Cancel stops it
// with nothing of the capture kept.
TEST_F(MagCalTest, ACaptureIsReadWithProgressAndCanBeCancelled) {
  const QString capture = WriteCapture(Builder(sim::TumbleMode::All), 60.0);
  const std::vector<QPushButton*> changing = {magcal->startButton, magcal->clearButton,
                                              magcal->sendButton, magcal->openButton};
  {
    QSignalSpy ended(magcal, &MagCalWindow::CaptureRead);
    ASSERT_TRUE(magcal->OpenCapture(capture));
    EXPECT_TRUE(magcal->Reading());
    QProgressDialog* dialog = magcal->ReadProgress();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("magcalProgress"));
    EXPECT_FALSE(dialog->isModal()) << "no nested event loop, nothing blocked";
    auto* bar = dialog->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    for (QPushButton* b : changing) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    QString why;
    EXPECT_FALSE(magcal->OpenCapture(capture, &why));
    EXPECT_EQ(why, QStringLiteral("Cannot read capture.bin: capture.bin is still being read; "
                                  "cancel it first"));
    ASSERT_TRUE(ended.wait(kReadHangMs));
    ASSERT_EQ(ended.size(), 1) << "the refused read has no end of its own";
    EXPECT_TRUE(ended.front().at(0).toBool()) << ended.front().at(1).toString().toStdString();
    ASSERT_FALSE(values.isEmpty());
    std::vector<int> shown;
    for (const QList<QVariant>& v : values) shown.push_back(v.at(0).toInt());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 1000) << "the whole read and the fit";
    EXPECT_FALSE(magcal->Reading());
    EXPECT_EQ(magcal->ReadProgress(), nullptr);
    for (QPushButton* b : changing) EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    ExpectTheDistortion(magcal->session().result());
    EXPECT_TRUE(magcal->StatusText().startsWith(QStringLiteral("capture.bin: ")))
        << magcal->StatusText().toStdString();
  }
  {
    QSignalSpy ended(magcal, &MagCalWindow::CaptureRead);
    ASSERT_TRUE(magcal->OpenCapture(capture));
    ASSERT_NE(magcal->ReadProgress(), nullptr);
    auto* cancel = magcal->ReadProgress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(ended.wait(kReadHangMs));
    EXPECT_FALSE(ended.front().at(0).toBool());
    EXPECT_EQ(ended.front().at(1).toString(), QStringLiteral("Reading capture.bin was cancelled"));
    EXPECT_EQ(magcal->verdictLabel->text(), ended.front().at(1).toString());
    EXPECT_EQ(magcal->session().buffer().offered(), 0u) << "nothing of the capture kept";
    EXPECT_FALSE(magcal->session().result().ok);
    EXPECT_FALSE(magcal->saveButton->isEnabled());
    for (QPushButton* b : changing) EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
}

// A FIFO (here with a writer holding it open, so that a read would wait for its end for ever)
// is refused at once with the replay's reason, and no read starts.
TEST_F(MagCalTest, AFifoIsRefusedAtOnceAsInTheReplay) {
  const QString fifo = dir.filePath(QStringLiteral("capture.fifo"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const int writer = ::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const Bytes some = sim::EncodeTriple(decode::FrameType::Mag, 100, 200, 300);
  ASSERT_EQ(::write(writer, some.data(), some.size()), static_cast<ssize_t>(some.size()));
  QSignalSpy ended(magcal, &MagCalWindow::CaptureRead);
  QString why;
  EXPECT_FALSE(magcal->OpenCapture(fifo, &why));
  EXPECT_EQ(why, QStringLiteral("Cannot read capture.fifo: ") +
                     QLatin1String(serial::ReplayPort::kNotAFile));
  EXPECT_EQ(magcal->verdictLabel->text(), why);
  EXPECT_FALSE(magcal->Reading());
  EXPECT_EQ(magcal->ReadProgress(), nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(ended.isEmpty());
  EXPECT_TRUE(magcal->FilesInUse().empty()) << "nothing read";
  ::close(writer);
}

// Save JSON never replaces a file being read (the capture read, the capture replayed) nor
// writes into a FIFO; a full disk keeps the old file; the dialogs propose a file name in a
// folder that exists, also where the home has no documents folder.
TEST_F(MagCalTest, SavesRefuseInputsInUseAndDialogsOfferAFileName) {
  const QString capture = WriteCapture(Builder(sim::TumbleMode::All), 60.0);
  ASSERT_TRUE(ReadCapture(capture));
  const QString replayed = dir.filePath(QStringLiteral("replayed.bin"));
  {
    QFile f(replayed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a capture being replayed");
  }
  ASSERT_TRUE(window->StartReplay(replayed));
  const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // A wrong open or write of the FIFO neither blocks the test nor goes unseen.
  testsupport::FifoDrain fifoDrain(fifo.toStdString());
  ASSERT_TRUE(fifoDrain.Ok());
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
  };
  const QByteArray captureBytes = read(capture);
  const std::vector<std::pair<QString, QString>> refused = {
      {capture,
       "'" + capture + "' is the capture the calibration was read from: choose another name"},
      {replayed, "'" + replayed + "' is the capture being replayed: choose another name"},
      {fifo, "'" + fifo + "' is a FIFO, not a regular file"},
  };
  for (const auto& [target, reason] : refused) {
    SCOPED_TRACE(target.toStdString());
    QString error;
    EXPECT_FALSE(magcal->SaveJson(target, &error));
    EXPECT_EQ(error, reason);
  }
  EXPECT_EQ(read(capture), captureBytes);
  EXPECT_EQ(read(replayed), "a capture being replayed");
  EXPECT_EQ(fifoDrain.Bytes(), 0u) << "bytes were written into the FIFO";

  const QString old = dir.filePath(QStringLiteral("old.json"));
  {
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious\n");
  }
  QString error;
  bool saved = true;
  {
    testsupport::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.Ok());
    saved = magcal->SaveJson(old, &error);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(error, "cannot write '" + old + "': File too large");
  EXPECT_EQ(read(old), "precious\n");
  EXPECT_TRUE(QDir(dir.path()).entryList({".old.json.*"}, QDir::Hidden | QDir::Files).isEmpty());

  const QString home = dir.filePath(QStringLiteral("home-without-documents"));
  ASSERT_TRUE(QDir().mkpath(home));
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.toLocal8Bit());
  EXPECT_EQ(test::ProposedFile(magcal, magcal->saveButton, "magcalSaveDialog"),
            home + "/mag-calibration.json");
  EXPECT_EQ(test::ProposedFile(magcal, magcal->openButton, "magcalOpenDialog"), home);
  qputenv("HOME", savedHome);
}

// A figure past its limit but within the verdict's margin, the verdict still good: the window
// shows it as the verdict counts it, not by a test of its own. The limit is set between the
// wobble after 30 s of a tumble (the first good fit) and after 35 s (the next fit).
TEST(MagCalWindowColours, AFigureInTheMarginIsNotRedBesideAGoodVerdict) {
  const sim::TumbleModel model(Setting(sim::TumbleMode::All), 2);
  const auto feed = [&](auto&& add, int from, int to) {
    for (int i = from; i < to; ++i) {
      const sim::RawReading r = model.Reading(i * 0.02);
      add(r.mag[0], r.mag[1], r.mag[2], std::int64_t{i} * 20000000);
    }
  };
  magcal::MagSession probe;
  const auto intoProbe = [&](std::int16_t x, std::int16_t y, std::int16_t z, std::int64_t t) {
    probe.AddRaw(x, y, z, static_cast<double>(t) * 1e-9);
  };
  feed(intoProbe, 0, 1500);
  const double first = probe.Refit().figures.wobble;
  feed(intoProbe, 1500, 1750);
  const double next = probe.Refit().figures.wobble;
  ASSERT_GT(next, first);
  magcal::Limits limits;
  limits.wobble = 0.5 * (first + next);
  ASSERT_LT(next, limits.wobble * (1.0 + magcal::Verdict::kHysteresis));

  MagCalWindow window(nullptr, nullptr, limits);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto intoWindow = [&](std::int16_t x, std::int16_t y, std::int16_t z, std::int64_t t) {
    window.AddRaw(x, y, z, t);
  };
  const auto wobbleLabel = [&] {
    return window.findChild<QLabel*>(
        QStringLiteral("MagFigure(%1)").arg(static_cast<int>(magcal::Judged::Wobble)));
  };
  feed(intoWindow, 0, 1500);
  window.Refit();
  ASSERT_TRUE(window.session().result().good) << window.session().result().reasons;
  feed(intoWindow, 1500, 1750);
  window.Refit();
  const magcal::MagResult& r = window.session().result();
  ASSERT_GE(r.figures.wobble, limits.wobble) << "past the limit";
  EXPECT_TRUE(r.good) << "within the margin";
  EXPECT_EQ(window.verdictLabel->text(), QStringLiteral("Good calibration"));
  ASSERT_NE(wobbleLabel(), nullptr);
  EXPECT_EQ(wobbleLabel()->palette().color(wobbleLabel()->foregroundRole()),
            MagCalWindow::kFigureUnder);
}

TEST_F(MagCalTest, DraggingTurnsTheCloud) {
  const double yaw = magcal->cloud->yaw(), pitch = magcal->cloud->pitch();
  const QPoint start = magcal->cloud->rect().center();
  QTest::mousePress(magcal->cloud, Qt::LeftButton, {}, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, -20)),
                   magcal->cloud->mapToGlobal(QPointF(start + QPoint(40, -20))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(magcal->cloud, &move);
  QTest::mouseRelease(magcal->cloud, Qt::LeftButton, {}, start + QPoint(40, -20));
  EXPECT_DOUBLE_EQ(magcal->cloud->yaw(), yaw + 20.0);
  EXPECT_DOUBLE_EQ(magcal->cloud->pitch(), pitch - 10.0);
}

}  // namespace
}  // namespace tolvane::app
