// The viewer end to end: the module simulator on a pseudo-terminal, the window started with its
// path, the item clicked, live readouts, the calibration commands in the simulator's log, and
// the simulator going away.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "record/capture_reader.h"
#include "record/frame_timing.h"
#include "serial/qt_serial_port.h"
#include "support/sim_process.h"

namespace tolvane::app {
namespace {

using test::WaitFor;

TEST(SerialSimulator, ViewerFollowsTheSimulatorThroughThePortMenu) {
  test::SimProcess sim;
  ASSERT_FALSE(sim.Path().empty()) << "the simulator printed no port";

  auto real = std::make_unique<serial::QtSerialPort>();
  serial::QtSerialPort* port = real.get();
  FrmMainOptions options;
  options.port = std::move(real);
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.extraPortPaths = {QString::fromStdString(sim.Path())};
  FrmMain window(std::move(options));
  window.show();  // Timer1 ticks on its own from here
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const auto grid = [&](const char* name, int row, int col) {
    return window.findChild<QTableWidget*>(name)->item(row, col)->text();
  };
  const auto number = [&](const char* name, int row, int col) {
    return grid(name, row, col).toDouble();
  };
  const auto caption = [&](const char* name) { return window.findChild<QCheckBox*>(name)->text(); };

  QAction* item = window.findChild<QAction*>("chiCOM(1)");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->text().toStdString(), sim.Path());
  item->trigger();
  ASSERT_TRUE(item->isChecked()) << port->LastError();

  // Live readouts: every group and the air values shown.
  ASSERT_TRUE(WaitFor(
      [&] {
        return window.history().sampleIndex > 10 && grid("MSFlexGrid1", 1, 1) != "0" &&
               grid("MSFlexGrid2", 4, 1) != "0" && caption("ChkX(2)") != "X:      0";
      },
      5000));
  // A module at rest on a turning table: about 1 g, a field of some tenths of a gauss,
  // sea-level air at about 25 degrees.
  EXPECT_NEAR(std::hypot(number("MSFlexGrid2", 3, 1), number("MSFlexGrid2", 3, 2),
                         number("MSFlexGrid2", 3, 3)),
              1.0, 0.15);
  const double field = std::hypot(number("MSFlexGrid2", 4, 1), number("MSFlexGrid2", 4, 2),
                                  number("MSFlexGrid2", 4, 3));
  EXPECT_GT(field, 0.1);
  EXPECT_LT(field, 1.5);
  EXPECT_NEAR(number("MSFlexGrid1", 1, 1), 101325, 3000);
  EXPECT_NEAR(number("MSFlexGrid1", 2, 1), 25, 10);

  // The readouts follow: the heading moves on, forward, as the table turns.
  const QString headingBefore = grid("MSFlexGrid2", 1, 3);
  ASSERT_TRUE(WaitFor(
      [&] {
        const double turned =
            std::fmod(number("MSFlexGrid2", 1, 3) - headingBefore.toDouble() + 360.0, 360.0);
        return turned > 3.0 && turned < 180.0;
      },
      5000))
      << "the heading stayed at " << headingBefore.toStdString();
  EXPECT_EQ(grid("MSFlexGrid1", 3, 1), grid("MSFlexGrid2", 1, 3));

  // The calibration commands reach the module as its two commands and nothing else.
  window.modz->trigger();
  EXPECT_TRUE(WaitFor(
      [&] { return sim.Log().find("calibration command: IMU") != std::string::npos; }, 3000))
      << sim.Log();
  window.modc->trigger();
  EXPECT_TRUE(WaitFor(
      [&] { return sim.Log().find("calibration command: magnetometer") != std::string::npos; },
      3000))
      << sim.Log();
  EXPECT_EQ(sim.Log().find("received:"), std::string::npos) << sim.Log();

  // The module goes away: the item loses its check mark, the last readouts stay, the window
  // goes on drawing.
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return !item->isChecked(); }, 3000));
  EXPECT_FALSE(port->PortOpen());
  const QString lastCaption = caption("ChkZ(0)");
  const auto frames = window.Picture6->frameCount();
  EXPECT_TRUE(WaitFor([&] { return window.Picture6->frameCount() >= frames + 3; }, 3000));
  EXPECT_EQ(caption("ChkZ(0)"), lastCaption);
  EXPECT_FALSE(window.portError && window.portError->isVisible());
}

// The simulator's still module sends a Gyro frame every 10 ms; the viewer reads the line every
// 50 ms and records each read with its time. The capture's Gyro frames have the times of their
// type's fitted clock: evenly spaced, not bunched at the reads.
TEST(SerialSimulator, ARecordingOfTheLineGivesEvenlySpacedFrameTimes) {
  test::SimProcess sim({"--still"});
  ASSERT_FALSE(sim.Path().empty()) << "the simulator printed no port";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString capture = dir.filePath(QStringLiteral("line.bin"));

  auto real = std::make_unique<serial::QtSerialPort>();
  serial::QtSerialPort* port = real.get();
  FrmMainOptions options;
  options.port = std::move(real);
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.extraPortPaths = {QString::fromStdString(sim.Path())};
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QAction* item = window.findChild<QAction*>("chiCOM(1)");
  ASSERT_NE(item, nullptr);
  item->trigger();
  ASSERT_TRUE(item->isChecked()) << port->LastError();
  ASSERT_TRUE(window.StartRecording(capture));
  QTest::qWait(6000);
  window.StopRecording();

  record::CaptureReader reader;
  ASSERT_TRUE(reader.Open(capture.toStdString())) << reader.Error();
  ASSERT_TRUE(reader.HasTimes()) << reader.TimesNote();
  std::vector<double> times;  // Gyro frames', in ms
  ASSERT_EQ(record::WalkFrames(reader,
                               [&](const record::CaptureFrame& f) {
                                 if (f.type == decode::FrameType::Gyro && f.timeNs)
                                   times.push_back(static_cast<double>(*f.timeNs) / 1e6);
                                 return true;
                               }),
            record::WalkEnd::Done);
  ASSERT_GT(times.size(), 400u);
  // The period: the slope of the least-squares line through (frame number, time), which an
  // uneven first or last read moves far less than it moves the mean of the intervals.
  const double n = static_cast<double>(times.size());
  double sk = 0, st = 0, skk = 0, skt = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double kk = static_cast<double>(k);
    sk += kk;
    st += times[k];
    skk += kk * kk;
    skt += kk * times[k];
  }
  const double period = (n * skt - sk * st) / (n * skk - sk * sk);
  double sum = 0, squares = 0;
  for (std::size_t k = 1; k < times.size(); ++k) sum += times[k] - times[k - 1];
  const double mean = sum / (n - 1);
  for (std::size_t k = 1; k < times.size(); ++k)
    squares += (times[k] - times[k - 1] - mean) * (times[k] - times[k - 1] - mean);
  // Within 0.5 %: a 6 s recording in a slow build (the sanitizers') has come 0.1 to 0.14 %
  // short, the first seconds' late reads pulling the fitted line; 30 s in a plain build give
  // 10.000 ms. The old rule's times (a block's time less the bytes after the frame) had a mean
  // as close; their spread, 15.7 ms, is what this test is for.
  EXPECT_NEAR(period, 10.0, 0.05) << "ms between Gyro frames";
  EXPECT_LE(std::sqrt(squares / (n - 1)), 1.0) << "ms of spread";

  // The rate the Console and --stats give: the Gyro clock's own, from its settled line, one
  // segment for the whole recording (no false re-anchoring), within 0.1 % of 100 a second.
  // The times' own mean and line above also carry the wander of the lower envelope (which
  // reads came soonest after a frame was sent) at either end of a 6 s recording.
  record::CaptureReader again;
  ASSERT_TRUE(again.Open(capture.toStdString())) << again.Error();
  record::WalkEnd end;
  const auto timing = record::MeasureTiming(again, end);
  ASSERT_TRUE(timing.has_value());
  const auto& segments = timing->segments[static_cast<std::size_t>(decode::FrameType::Gyro)];
  ASSERT_EQ(segments.size(), 1u) << "a steady line re-anchored";
  ASSERT_GT(segments[0].perSecond, 0.0);
  EXPECT_NEAR(1000.0 / segments[0].perSecond, 10.0, 0.01) << "ms a frame by the Gyro clock";
  EXPECT_TRUE(timing->gaps.empty());
}

}  // namespace
}  // namespace tolvane::app
