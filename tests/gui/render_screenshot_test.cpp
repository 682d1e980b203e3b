// The viewer drawing a simulated module's stream: a picture of the whole window (tolvane.png in
// the build folder) with the dial, the cube and the chart's traces moving.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/stream_builder.h"

namespace tolvane::app {
namespace {

using test::CountNear;

TEST(ViewerScreenshot, ShowsTheDialTheCubeAndTracesOfASimulatedStream) {
  auto fake = std::make_unique<serial::FakeSerialPort>();
  serial::FakeSerialPort* port = fake.get();
  std::uint32_t now = 100000;
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();  // the system lists no ports
  options.clock = [&now] { return now; };
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();  // the test ticks, with its own clock
  ASSERT_TRUE(test::WaitFor([&] { return window.Picture6->hasGLContext(); }));

  // Traces on: the IMU's roll and pitch, the rates, the horizontal accelerations, the field.
  ReadoutPanel& panel = *window.Picture1;
  for (int g = 0; g < 4; ++g) panel.ChkT[static_cast<std::size_t>(g)]->setChecked(true);
  panel.ChkX[0]->setChecked(true);
  panel.ChkY[0]->setChecked(true);
  for (int g = 1; g < 4; ++g) {
    panel.ChkX[static_cast<std::size_t>(g)]->setChecked(true);
    panel.ChkY[static_cast<std::size_t>(g)]->setChecked(true);
  }
  panel.ChkZ[1]->setChecked(true);
  panel.ChkZ[3]->setChecked(true);

  port->SetPortName("fake");
  ASSERT_TRUE(port->Open());
  // Two and a half minutes of the module on its turning table (12 degrees a second), tick by
  // tick, ending at a heading of about 40 degrees: the aircraft points to the north-east and
  // the cube, turned with it about the vertical, shows two faces.
  sim::StreamBuilder stream{sim::MotionModel(7)};
  constexpr int kTicks = 3067;
  std::vector<std::uint8_t> bytes;
  for (int tick = 1; tick <= kTicks; ++tick) {
    bytes.clear();
    stream.AppendUntil(tick * 0.05, bytes);
    port->Feed(bytes);
    now += 50;
    window.Tick();
  }
  ASSERT_GE(window.history().sampleIndex, kTicks);  // at least a row a tick
  QCoreApplication::processEvents();
  const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  shot.save(QDir(TOLVANE_SCREENSHOT_DIR).filePath("tolvane.png"));

  // The drawing box as the window shows it.
  const QRect box(window.Picture6->mapTo(&window, QPoint(0, 0)), window.Picture6->size());
  const QImage frame = shot.copy(box);
  const int w = frame.width(), h = frame.height();
  const QRect chart(w * 5 / 100, 0, w * 62 / 100, h);
  // Every shown trace leaves pixels of its colour on the chart (modulated by about 0.97).
  struct Trace {
    int group, axis;
  };
  for (const Trace& t : {Trace{0, 0}, Trace{0, 1}, Trace{1, 2}, Trace{3, 0}}) {
    const QColor c = ReadoutPanel::AxisColor(t.group, t.axis);
    const QColor drawn(c.red() * 97 / 100, c.green() * 97 / 100, c.blue() * 97 / 100);
    EXPECT_GT(CountNear(frame, chart, drawn, 12), 100) << "trace " << t.group << "," << t.axis;
  }
  // The dial's blue ring, and a cube turned so that more than its red face shows.
  const QRect attitude(w * 3 / 4, 0, w / 4, h);
  EXPECT_GT(CountNear(frame, attitude, QColor(11, 43, 241), 40), 2000);
  const int red = CountNear(frame, attitude, QColor(247, 0, 0), 20);
  const int others = CountNear(frame, attitude, QColor(0, 247, 0), 20) +
                     CountNear(frame, attitude, QColor(247, 124, 0), 20) +
                     CountNear(frame, attitude, QColor(247, 247, 0), 20) +
                     CountNear(frame, attitude, QColor(0, 0, 247), 20) +
                     CountNear(frame, attitude, QColor(247, 0, 247), 20);
  EXPECT_GT(red, 1000);
  EXPECT_GT(others, 1000);
}

}  // namespace
}  // namespace tolvane::app
