// The main window's serial menus over the real port on pseudo-terminal pairs: the line speed
// the terminal sees, ports held and let go, a device gone, the calibration bytes on the wire.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/console/console_window.h"
#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/hex_line.h"
#include "serial/qt_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using decode::FrameType;
using Bytes = std::vector<std::uint8_t>;
using test::WaitFor;

/// A pseudo-terminal pair: the test plays the device on the master, the window opens the slave
/// by its path. Closing the master takes the device away (its path goes with it).
class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    int slave = -1;
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);  // the port opens its own
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& Path() const { return path_; }

  /// The terminal's input speed as its settings hold it (those of the slave side).
  speed_t Speed() const {
    termios line{};
    if (::tcgetattr(master_, &line) != 0) return B0;
    return ::cfgetispeed(&line);
  }
  termios Line() const {
    termios line{};
    ::tcgetattr(master_, &line);
    return line;
  }

  bool Write(const Bytes& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  /// Reads what the port sends until `count` bytes have come or about a second has passed, then
  /// a little longer, so that any byte beyond them shows too.
  Bytes ReadSent(std::size_t count) {
    Bytes bytes;
    for (int i = 0; i < 500 && bytes.size() < count; ++i) {
      ReadNow(bytes);
      if (bytes.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReadNow(bytes);
    return bytes;
  }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  void ReadNow(Bytes& bytes) {
    std::uint8_t chunk[256];
    ssize_t n;
    while ((n = ::read(master_, chunk, sizeof chunk)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
  }

  int master_ = -1;
  std::string path_;
};

/// True while some port holds `path`: a second port cannot open it then.
bool Held(const std::string& path) {
  serial::QtSerialPort other;
  other.SetPortName(path);
  const bool opened = other.Open();
  other.Close();
  return !opened;
}

class SerialPtyTest : public ::testing::Test {
 protected:
  /// A window whose Port menu lists "NoPort" then `devices` pseudo-terminals (items 1, 2, ...).
  void Make(int devices) {
    QStringList paths;
    for (int i = 0; i < devices; ++i) {
      pty.push_back(std::make_unique<PtyPair>());
      ASSERT_TRUE(pty.back()->Ok());
      paths << QString::fromStdString(pty.back()->Path());
    }
    auto real = std::make_unique<serial::QtSerialPort>();
    port = real.get();
    FrmMainOptions options;
    options.port = std::move(real);
    options.systemPorts = std::vector<serial::SystemPort>{};
    options.extraPortPaths = paths;
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
  }

  void TearDown() override {
    if (window && window->portError) window->portError->close();
  }

  QAction* Item(int i) const {
    return window->findChild<QAction*>(QStringLiteral("chiCOM(%1)").arg(i));
  }
  QAction* Rate(int i) const {
    return window->findChild<QAction*>(QStringLiteral("bx(%1)").arg(i));
  }
  std::vector<int> Checked(const std::vector<QAction*>& items) const {
    std::vector<int> checked;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i]->isChecked()) checked.push_back(static_cast<int>(i));
    }
    return checked;
  }
  std::vector<int> CheckedPorts() const { return Checked(window->chiCOM); }
  std::vector<int> CheckedRates() const {
    return Checked(std::vector<QAction*>(window->bx.begin(), window->bx.end()));
  }
  bool BoxShown() const { return window->portError && window->portError->isVisible(); }
  QString Caption(const char* name) const { return window->findChild<QCheckBox*>(name)->text(); }

  /// Ticks, with a short pause between, until `done` holds (at most about two seconds).
  bool TickUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      window->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::vector<std::unique_ptr<PtyPair>> pty;
  serial::QtSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
};

TEST_F(SerialPtyTest, ChoosingAPortOpensItAt115200N81AndAnotherChoiceClosesIt) {
  Make(2);
  PtyPair& first = *pty[0];
  PtyPair& second = *pty[1];
  Item(1)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  ASSERT_TRUE(port->PortOpen()) << port->LastError();
  EXPECT_EQ(port->PortName(), first.Path());
  EXPECT_EQ(first.Speed(), static_cast<speed_t>(B115200));
  const termios line = first.Line();
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_TRUE(Held(first.Path()));
  EXPECT_FALSE(BoxShown());

  Item(2)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{2});
  EXPECT_FALSE(Held(first.Path()));
  EXPECT_TRUE(Held(second.Path()));
  EXPECT_EQ(second.Speed(), static_cast<speed_t>(B115200));

  // The readouts now come from the second device.
  ASSERT_TRUE(second.Write(sim::EncodeTriple(FrameType::Angle, 321, 0, 0)));
  EXPECT_TRUE(TickUntil([&] { return Caption("ChkX(0)") == "X: 321"; }));
}

TEST_F(SerialPtyTest, ChoosingAPortWhoseDeviceHasGoneShowsTheMessageAndChecksNothing) {
  Make(2);
  Item(1)->trigger();
  ASSERT_TRUE(port->PortOpen());
  const std::string gonePath = pty[1]->Path();
  pty[1]->CloseMaster();

  Item(2)->trigger();
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(Held(pty[0]->Path()));  // the port open before was let go
  ASSERT_TRUE(BoxShown());
  const QString reason = window->portError->informativeText();
  EXPECT_TRUE(reason.startsWith(QString::fromStdString(gonePath) + ": ")) << reason.toStdString();
  EXPECT_GT(reason.size(), static_cast<qsizetype>(gonePath.size() + 2)) << "no reason given";
}

TEST_F(SerialPtyTest, ChoosingTheSamePortTwiceLeavesItOpenAndChecked) {
  Make(1);
  Item(1)->trigger();
  Item(1)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_TRUE(port->PortOpen());
  EXPECT_TRUE(Held(pty[0]->Path()));
  EXPECT_FALSE(BoxShown());
  ASSERT_TRUE(pty[0]->Write(sim::EncodeTriple(FrameType::Angle, 0, 0, 777)));
  EXPECT_TRUE(TickUntil([&] { return Caption("ChkZ(0)") == "Z: 777"; }));
}

TEST_F(SerialPtyTest, RateReopensTheOpenPortAtTheNewSpeedAndDoesNothingWithNoneChecked) {
  Make(1);
  PtyPair& device = *pty[0];
  // No port checked: the settings and the mark stay.
  Rate(3)->trigger();
  EXPECT_EQ(CheckedRates(), std::vector<int>{8});
  EXPECT_EQ(port->Settings(), "115200,n,8,1");
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(Held(device.Path()));

  Item(1)->trigger();
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B115200));
  Rate(3)->trigger();
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B9600));
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_TRUE(port->PortOpen());
  Rate(12)->trigger();
  EXPECT_EQ(device.Speed(), static_cast<speed_t>(B921600));
  EXPECT_EQ(CheckedRates(), std::vector<int>{12});
  EXPECT_FALSE(BoxShown());
}

// The device is gone when the rate is chosen: the port stays closed, nothing is checked, the
// rate and its mark stay as they were, and the box says why.
TEST_F(SerialPtyTest, RateOnAPortWhoseDeviceHasGoneKeepsTheOldRate) {
  Make(1);
  Item(1)->trigger();
  ASSERT_TRUE(port->PortOpen());
  pty[0]->CloseMaster();
  Rate(3)->trigger();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_EQ(CheckedRates(), std::vector<int>{8});
  EXPECT_EQ(port->Settings(), "115200,n,8,1");
  ASSERT_TRUE(BoxShown());
  EXPECT_NE(window->portError->informativeText().indexOf("9600,n,8,1"), -1);
}

TEST_F(SerialPtyTest, CalibrationCommandsArriveAsExactlyTheirFourBytes) {
  Make(1);
  window->modz->trigger();  // no port open: nothing goes anywhere
  Item(1)->trigger();
  ASSERT_TRUE(port->PortOpen());
  EXPECT_EQ(pty[0]->ReadSent(0), Bytes{}) << "bytes from before the port was open";

  window->modz->trigger();
  EXPECT_EQ(pty[0]->ReadSent(4), (Bytes{0xD6, 0x6D, 0x10, 0x10}));
  window->modc->trigger();
  EXPECT_EQ(pty[0]->ReadSent(4), (Bytes{0xD6, 0x6D, 0x11, 0x11}));
  EXPECT_FALSE(BoxShown());
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
}

// Lines sent into a terminal whose other end reads nothing fill its output buffer: the send
// says the line is busy, the port stays open and checked, and every byte said to be sent
// arrives once the other end reads again.
TEST_F(SerialPtyTest, SendIntoAFullLineSaysBusyAndKeepsThePort) {
  Make(1);
  Item(1)->trigger();
  ASSERT_TRUE(port->PortOpen());
  window->ctl->trigger();
  ConsoleWindow* console = window->console;
  ASSERT_NE(console, nullptr);
  Bytes line(4096);
  for (std::size_t k = 0; k < line.size(); ++k) line[k] = static_cast<std::uint8_t>(k * 13);
  console->sendLine->setEditText(QString::fromStdString(serial::FormatHexLine(line)));
  const QString text = console->sendLine->currentText();
  std::size_t sent = 0;  // bytes the status said went out
  QString status;
  for (int i = 0; i < 1000; ++i) {
    console->sendLine->setEditText(text);
    console->SendLine();
    status = console->sendStatus->text();
    if (!status.startsWith(QLatin1String("Sent 4,096 bytes: "))) break;
    sent += line.size();
  }
  ASSERT_TRUE(status.startsWith(QLatin1String("Not sent: the line is busy")))
      << status.toStdString();
  // "…; 1,024 of 4,096 bytes went out, …" when part of the last line went.
  const std::string said = status.toStdString();
  if (const std::size_t of = said.find(" of 4,096 bytes went out"); of != std::string::npos) {
    const std::size_t from = said.rfind("; ", of);
    ASSERT_NE(from, std::string::npos) << said;
    std::string digits = said.substr(from + 2, of - from - 2);
    std::erase(digits, ',');
    sent += std::stoul(digits);
  }
  for (int i = 0; i < 5; ++i) window->Tick();
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_FALSE(BoxShown());

  const Bytes received = pty[0]->ReadSent(sent);
  ASSERT_EQ(received.size(), sent);
  for (std::size_t k = 0; k < received.size(); ++k) {
    ASSERT_EQ(received[k], line[k % line.size()]) << "byte " << k;
  }
  console->sendLine->setEditText(QStringLiteral("D6 6D 10 10"));
  console->SendLine();
  EXPECT_EQ(console->sendStatus->text(), "Sent 4 bytes: D6 6D 10 10");
  EXPECT_EQ(pty[0]->ReadSent(4), (Bytes{0xD6, 0x6D, 0x10, 0x10}));
}

// The device goes away mid-stream: within the tick the item loses its check mark, the readouts
// keep their texts and the drawing goes on; the dead line raises no stream of errors.
TEST_F(SerialPtyTest, MasterClosedMidStreamUnchecksWithinATickAndNothingSpins) {
  Make(1);
  Item(1)->trigger();
  ASSERT_TRUE(pty[0]->Write(sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050)));
  ASSERT_TRUE(TickUntil([&] { return Caption("ChkX(0)") == "X: 1234"; }));

  const Bytes next = sim::EncodeTriple(FrameType::Gyro, 164, -328, 1640);
  ASSERT_TRUE(pty[0]->Write(Bytes(next.begin(), next.begin() + 7)));  // cut off mid-frame
  pty[0]->CloseMaster();
  window->Tick();
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(BoxShown());

  const std::uint64_t errors = port->DeviceErrorCount();
  const auto frames = window->Picture6->frameCount();
  for (int i = 0; i < 20; ++i) {
    window->Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(port->DeviceErrorCount(), errors);
  EXPECT_EQ(window->Picture6->frameCount(), frames + 20);
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: -3050");
  EXPECT_TRUE(CheckedPorts().empty());
}

// Frames that arrived just before the device went away are still the module's: the port takes
// them in as it closes, and the next tick shows them.
TEST_F(SerialPtyTest, FramesReceivedJustBeforeTheDeviceWentAreShown) {
  Make(1);
  Item(1)->trigger();
  ASSERT_TRUE(pty[0]->Write(sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050)));
  // The event loop takes the bytes into the port, then sees the hang-up, before any tick reads.
  QTest::qWait(30);
  pty[0]->CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return !port->PortOpen(); }, 2000));
  window->Tick();
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: -3050");
  EXPECT_TRUE(CheckedPorts().empty());
}

/// A window's options with a real port and `device` as its start port, no system ports.
FrmMainOptions StartOn(const PtyPair& device) {
  FrmMainOptions options;
  options.port = std::make_unique<serial::QtSerialPort>();
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.startPort = QString::fromStdString(device.Path());
  return options;
}

// At start the main window's first tick comes with the port's first bytes (the interval's ticks
// are stopped here, so only that one can show them), whether they come after the window is shown
// or wait already; the drawing box's surface is held until that tick has run.
TEST(SerialPtyStart, TheFirstTickComesWithThePortsFirstBytesAndTheSurfaceAfterIt) {
  for (const bool bytesBeforeShow : {false, true}) {
    SCOPED_TRACE(bytesBeforeShow ? "bytes before the show" : "bytes after the show");
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    FrmMainOptions options = StartOn(device);
    FrmMain window(std::move(options));
    ASSERT_TRUE(window.port().PortOpen());
    const Bytes frame = sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050);
    if (bytesBeforeShow) {
      ASSERT_TRUE(device.Write(frame));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto* view = window.findChild<GlView*>(QStringLiteral("Picture6"));
    ASSERT_NE(view, nullptr);
    window.show();
    window.Timer1->stop();  // no tick on the interval: only the first bytes' tick
    EXPECT_TRUE(view->surfaceHeld());
    EXPECT_FALSE(view->hasGLContext());
    if (!bytesBeforeShow) {
      QTest::qWait(20);
      EXPECT_TRUE(view->surfaceHeld()) << "the surface came before the first bytes";
      ASSERT_TRUE(device.Write(frame));
    }
    auto* x = window.findChild<QCheckBox*>(QStringLiteral("ChkX(0)"));
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(WaitFor([&] { return x->text() == "X: 1234"; }, 2000)) << x->text().toStdString();
    EXPECT_TRUE(window.Timer1->isActive()) << "the ticks go on from the first bytes";
    EXPECT_FALSE(view->surfaceHeld());
    EXPECT_TRUE(WaitFor([&] { return view->hasGLContext(); }, 5000));
  }
}

// The program opens its start port only once its OpenGL check has passed: asked to, the window
// finds the port but leaves it closed until OpenStartPort, which opens it once.
TEST(SerialPtyStart, AStartPortLeftClosedOpensOnlyWhenAskedAndOnce) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "at once");
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    FrmMainOptions options = StartOn(device);
    options.deferStartPort = deferred;
    FrmMain window(std::move(options));
    EXPECT_EQ(window.port().PortOpen(), !deferred);
    EXPECT_EQ(Held(device.Path()), !deferred);
    window.OpenStartPort();
    EXPECT_TRUE(window.port().PortOpen());
    EXPECT_EQ(window.port().PortName(), device.Path());
    window.port().Close();
    window.OpenStartPort();  // once only
    EXPECT_FALSE(window.port().PortOpen());
  }
}

}  // namespace
}  // namespace tolvane::app
