// The real serial path end to end: the simulator on a pseudo-terminal, the serial component
// over QSerialPort and the receive tick, and the simulator going away mid-stream.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <memory>
#include <string>

#include "decode/receive_tick.h"
#include "serial/qt_serial_port.h"
#include "support/sim_process.h"

namespace {

using tolvane::decode::Readouts;
using tolvane::decode::Receiver;
using tolvane::decode::SampleHistory;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "sim_link_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

struct Viewer {
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts;
  Receiver rx{*history, readouts};
  tolvane::serial::QtSerialPort port;
  QElapsedTimer clock;

  // One tick as the window runs it: pump events, read, scan, mark the redraw.
  void Tick() {
    QCoreApplication::processEvents();
    if (port.PortOpen()) rx.Receive(port.ReadInput(), static_cast<std::uint32_t>(clock.elapsed()));
    rx.MarkDrawn(static_cast<std::uint32_t>(clock.elapsed()));
  }
};

double Cell(const std::string& text) { return std::stod(text); }

TEST(SimulatorLink, LiveReadingsArriveAndAVanishedModuleClosesThePort) {
  App();
  tolvane::test::SimProcess sim({"--baud", "921600"});
  ASSERT_FALSE(sim.Path().empty()) << "the simulator printed no port";
  Viewer v;
  v.clock.start();
  v.port.SetPortName(sim.Path());
  // At the simulator's rate: at any other the terminal carries garbled bytes, as a line would.
  ASSERT_TRUE(v.port.SetSettings("921600,n,8,1"));
  ASSERT_TRUE(v.port.Open()) << v.port.LastError();

  // Tick every 50 ms until every group and the air values have been shown (bounded).
  for (int tick = 0; tick < 200; ++tick) {
    v.Tick();
    const Readouts& r = v.readouts;
    if (v.history->sampleIndex > 10 && !r.Grid1(0, 1).empty() && !r.Grid2(4, 1).empty() &&
        r.Caption(0, 0).rfind("X:      ", 0) != 0) {
      break;
    }
    QThread::msleep(50);
  }
  const Readouts& r = v.readouts;
  ASSERT_GT(v.history->sampleIndex, 10);
  ASSERT_FALSE(r.Grid2(4, 1).empty()) << "no Mag frame decoded";
  ASSERT_FALSE(r.Grid1(0, 1).empty()) << "no Alt frame decoded";
  // A module at rest: about 1 g, a field of some tenths of a gauss, sea-level air.
  const double g = std::hypot(Cell(r.Grid2(3, 1)), Cell(r.Grid2(3, 2)), Cell(r.Grid2(3, 3)));
  EXPECT_NEAR(g, 1.0, 0.15);
  const double field = std::hypot(Cell(r.Grid2(4, 1)), Cell(r.Grid2(4, 2)), Cell(r.Grid2(4, 3)));
  EXPECT_GT(field, 0.1);
  EXPECT_LT(field, 1.5);
  EXPECT_NEAR(Cell(r.Grid1(1, 1)), 101325, 3000);
  EXPECT_NEAR(Cell(r.Grid1(2, 1)), 25, 10);
  const double heading = Cell(r.Grid2(1, 3));
  EXPECT_GE(heading, 0.0);
  EXPECT_LT(heading, 360.0);
  EXPECT_EQ(r.Grid1(3, 1), r.Grid2(1, 3));
  // The caption holds the raw angle, the grid the degrees.
  const double rawZ = std::stod(r.Caption(0, 2).substr(3));
  EXPECT_NEAR(rawZ < 0 ? rawZ / 100.0 + 360.0 : rawZ / 100.0, heading, 0.006);

  // The module goes away: the port closes within a tick or two, and then stays closed.
  EXPECT_EQ(sim.Stop(), 0);
  for (int tick = 0; tick < 20 && v.port.PortOpen(); ++tick) {
    v.Tick();
    QThread::msleep(10);
  }
  EXPECT_FALSE(v.port.PortOpen());
  const auto errorsAtClose = v.port.DeviceErrorCount();
  for (int k = 0; k < 50; ++k) QCoreApplication::processEvents();
  EXPECT_EQ(v.port.DeviceErrorCount(), errorsAtClose) << "errors kept coming after the close";
}

}  // namespace
