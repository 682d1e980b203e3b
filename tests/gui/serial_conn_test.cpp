// The connection that follows the device, in the real window: the Port menu read again as it
// opens, the rate read back, the remembered settings, the port of --port, and replug of the
// module simulator through its --link path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "app/shell/settings.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "serial/qt_serial_port.h"
#include "support/sim_process.h"

namespace tolvane::app {
namespace {

using test::WaitFor;

/// A window over the in-memory port whose system port list the test changes at will.
class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  void Make(std::vector<serial::SystemPort> ports, QStringList extra = {},
            std::unique_ptr<Settings> settings = nullptr, QString startPort = {}) {
    SetListed(std::move(ports));
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.listPorts = [this] {
      std::lock_guard lock(mutex);
      return listed;
    };
    options.pathExists = [](const std::string& path) { return path.rfind("/dev/pts/", 0) == 0; };
    options.extraPortPaths = std::move(extra);
    options.settings = std::move(settings);
    options.startPort = std::move(startPort);
    window = std::make_unique<FrmMain>(std::move(options));
  }
  void SetListed(std::vector<serial::SystemPort> ports) {
    std::lock_guard lock(mutex);
    listed = std::move(ports);
  }
  QStringList Captions() const {
    QStringList captions;
    for (const QAction* action : window->mnucom->actions()) captions << action->text();
    return captions;
  }
  /// Opens the Port menu as a click does and waits until it reads `captions`.
  bool OpenPortMenuUntil(const QStringList& captions) {
    window->mnucom->popup(QPoint(10, 10));
    const bool done = WaitFor([&] { return Captions() == captions; });
    window->mnucom->hide();
    return done;
  }
  std::vector<int> CheckedPorts() const {
    std::vector<int> checked;
    for (std::size_t i = 0; i < window->chiCOM.size(); ++i) {
      if (window->chiCOM[i]->isChecked()) checked.push_back(static_cast<int>(i));
    }
    return checked;
  }
  std::vector<int> CheckedRates() const {
    std::vector<int> checked;
    for (std::size_t i = 0; i < window->bx.size(); ++i) {
      if (window->bx[i]->isChecked()) checked.push_back(static_cast<int>(i));
    }
    return checked;
  }
  bool BoxShown() const { return window->portError && window->portError->isVisible(); }
  void TearDown() override {
    if (window && window->portError) window->portError->close();
  }
  QString SettingsPath() const { return dir.filePath(QStringLiteral("tolvane.conf")); }
  std::unique_ptr<Settings> MakeSettings() const {
    return std::make_unique<Settings>(SettingsPath());
  }

  QTemporaryDir dir;
  std::mutex mutex;
  std::vector<serial::SystemPort> listed;
  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
};

const serial::SystemPort kUsb0{"ttyUSB0", "FT232R USB UART", "/dev/ttyUSB0", "A10K3XYZ"};
const serial::SystemPort kAcm0{"ttyACM0", "", "/dev/ttyACM0", ""};
const serial::SystemPort kS0{"ttyS0", "", "/dev/ttyS0", ""};

TEST_F(ConnTest, PortMenuShowsPortsAddedAndRemovedSinceItLastOpenedAndKeepsTheCheck) {
  Make({kS0, kAcm0}, {"/dev/pts/7"});
  ASSERT_EQ(Captions(), (QStringList{"ttyS0", "ttyACM0", "/dev/pts/7"}));
  window->chiCOM[1]->trigger();
  ASSERT_EQ(CheckedPorts(), std::vector<int>{1});

  // An adapter plugged in before ttyACM0 in the system's order: the open port moves down one
  // place and keeps its mark; the command-line path stays last.
  SetListed({kS0, kUsb0, kAcm0});
  ASSERT_TRUE(OpenPortMenuUntil({"ttyS0", "ttyUSB0", "ttyACM0", "/dev/pts/7"}));
  EXPECT_EQ(CheckedPorts(), std::vector<int>{2});
  EXPECT_EQ(window->serialLink().CheckedItem(), std::optional<std::size_t>(2));
  EXPECT_EQ(window->chiCOM[1]->toolTip(), "FT232R USB UART");
  EXPECT_EQ(port->OpenCount(), 1);  // nothing reopened by the refresh

  // The new item works like the others.
  window->chiCOM[1]->trigger();
  EXPECT_EQ(port->OpenedPortName(), "/dev/ttyUSB0");
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});

  // Unplugged again: gone from the menu; the open one still checked at its new place.
  SetListed({kS0, kUsb0});
  ASSERT_TRUE(OpenPortMenuUntil({"ttyS0", "ttyUSB0", "/dev/pts/7"}));
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_EQ(window->findChild<QAction*>("chiCOM(3)"), nullptr);
  // An item that is gone is not left behind under its old name.
  EXPECT_EQ(window->mnucom->actions().size(), 3);
}

TEST_F(ConnTest, LineRunningAtAnotherRateShowsTheBoxClosesThePortAndKeepsTheRateMark) {
  Make({kUsb0});
  window->chiCOM[0]->trigger();
  ASSERT_TRUE(port->PortOpen());
  // The adapter accepts 921600 and stays at 115200.
  port->ForceLineSpeed(115200);
  window->bx[12]->trigger();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_EQ(CheckedRates(), std::vector<int>{8});
  ASSERT_TRUE(BoxShown());
  EXPECT_EQ(window->portError->informativeText(),
            "/dev/ttyUSB0: the adapter did not take 921600 baud; the line runs at 115200");
  // The port keeps the settings the mark shows.
  EXPECT_EQ(port->Settings(), "115200,n,8,1");

  // A rate the adapter does take opens, with no box.
  window->portError->close();
  port->ForceLineSpeed(std::nullopt);
  window->chiCOM[0]->trigger();
  window->bx[3]->trigger();
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_FALSE(BoxShown());
}

TEST_F(ConnTest, AdapterBackUnderAnotherNameIsReopenedAtTheSameRate) {
  Make({kS0, kUsb0});
  window->chiCOM[1]->trigger();
  window->bx[3]->trigger();  // 9600
  ASSERT_EQ(CheckedPorts(), std::vector<int>{1});
  port->Vanish();
  SetListed({kS0});
  window->Tick();
  ASSERT_TRUE(CheckedPorts().empty());
  ASSERT_TRUE(window->PortWatchTimer->isActive());

  // Another adapter takes its old name: not the same device.
  SetListed({kS0, {"ttyUSB0", "CP2102", "/dev/ttyUSB0", "0001"}});
  QTest::qWait(1300);
  EXPECT_EQ(port->OpenCount(), 2);
  // The adapter is back, under the next name.
  SetListed({kS0,
             {"ttyUSB0", "CP2102", "/dev/ttyUSB0", "0001"},
             {"ttyUSB1", "FT232R USB UART", "/dev/ttyUSB1", "A10K3XYZ"}});
  ASSERT_TRUE(WaitFor([&] { return port->PortOpen(); }, 2500));
  EXPECT_EQ(port->OpenedPortName(), "/dev/ttyUSB1");
  EXPECT_EQ(port->OpenedSettings(), "9600,n,8,1");
  EXPECT_EQ(CheckedPorts(), std::vector<int>{2});
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_EQ(Captions(), (QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"}));
  EXPECT_FALSE(BoxShown());
  EXPECT_FALSE(window->PortWatchTimer->isActive());
}

/// The states a window shows of what is remembered.
struct Shown {
  std::vector<bool> boxes;  // ChkT, ChkX, ChkY, ChkZ of groups 0..3
  QStringList decayCaptions;
  QStringList decayTags;
  std::vector<int> rates;
  std::vector<int> ports;
  bool open;
  bool operator==(const Shown&) const = default;
};

Shown ShownBy(const FrmMain& window, const serial::FakeSerialPort& port) {
  Shown shown;
  const ReadoutPanel* panel = window.Picture1;
  for (const auto* array : {&panel->ChkT, &panel->ChkX, &panel->ChkY, &panel->ChkZ}) {
    for (const QCheckBox* box : *array) shown.boxes.push_back(box->isChecked());
  }
  for (const QLabel* label : panel->Labd) {
    shown.decayCaptions << label->text();
    shown.decayTags << label->property("tag").toString();
  }
  for (std::size_t i = 0; i < window.bx.size(); ++i) {
    if (window.bx[i]->isChecked()) shown.rates.push_back(static_cast<int>(i));
  }
  for (std::size_t i = 0; i < window.chiCOM.size(); ++i) {
    if (window.chiCOM[i]->isChecked()) shown.ports.push_back(static_cast<int>(i));
  }
  shown.open = port.PortOpen();
  return shown;
}

TEST_F(ConnTest, EverySettingChangedIsRememberedAndComesBackAtTheNextStart) {
  Make({kS0, kUsb0}, {}, MakeSettings());
  const Shown designed = ShownBy(*window, *port);
  window->chiCOM[1]->trigger();  // ttyUSB0
  window->bx[3]->trigger();      // 9600
  ReadoutPanel* panel = window->Picture1;
  panel->ChkT[2]->click();  // ticks or clears ChkX/ChkY/ChkZ(2) with it
  panel->ChkY[0]->click();
  // A choice in group 3's decay list, by the mouse.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::mouseClick(panel->Labd[3], Qt::LeftButton, {}, QPoint(10, panel->Labd[3]->height() / 2));
  ASSERT_TRUE(window->Listt[3]->isVisible());
  ASSERT_TRUE(WaitFor([&] { return window->Listt[3]->hasFocus(); }));
  QListWidgetItem* entry = window->Listt[3]->item(4);  // "1/20"
  QTest::mouseClick(window->Listt[3]->viewport(), Qt::LeftButton, {},
                    window->Listt[3]->visualItemRect(entry).center());
  ASSERT_EQ(panel->Labd[3]->property("tag").toString(), "20");
  const Shown changed = ShownBy(*window, *port);
  ASSERT_NE(changed.boxes, designed.boxes);

  // Written as they changed: a program killed now loses none of them. The adapter now sits at
  // another place and ttyS0 is gone: the same serial number finds it.
  window.reset();
  Make({{"ttyUSB1", "FT232R USB UART", "/dev/ttyUSB1", "A10K3XYZ"}}, {}, MakeSettings());
  Shown restored = ShownBy(*window, *port);
  EXPECT_EQ(restored.boxes, changed.boxes);
  EXPECT_EQ(restored.decayCaptions, changed.decayCaptions);
  EXPECT_EQ(restored.decayTags, changed.decayTags);
  EXPECT_EQ(restored.rates, std::vector<int>{3});
  EXPECT_EQ(restored.ports, std::vector<int>{0});
  EXPECT_EQ(port->OpenedPortName(), "/dev/ttyUSB1");
  EXPECT_EQ(port->OpenedSettings(), "9600,n,8,1");
  EXPECT_FALSE(BoxShown());

  // The remembered port not there: nothing opened, nothing shown; the rest still restored.
  window.reset();
  Make({kS0}, {}, MakeSettings());
  restored = ShownBy(*window, *port);
  EXPECT_EQ(restored.boxes, changed.boxes);
  EXPECT_EQ(restored.rates, std::vector<int>{3});
  EXPECT_TRUE(restored.ports.empty());
  EXPECT_EQ(port->OpenCount(), 0);
  EXPECT_FALSE(BoxShown());
}

TEST_F(ConnTest, NoSettingsOrBadOnesStartAsDesigned) {
  Make({kUsb0});
  const Shown designed = ShownBy(*window, *port);
  EXPECT_EQ(designed.rates, std::vector<int>{8});
  EXPECT_TRUE(designed.ports.empty());
  EXPECT_FALSE(designed.open);

  struct Case {
    const char* what;
    QByteArray file;
  };
  const std::vector<Case> cases = {
      {"no file", {}},
      {"binary garbage", QByteArray("\x00\xff\x13[[[=\n\x01\x02", 11).repeated(40)},
      {"every value bad",
       "[port]\nlocation=/dev/ttyNOTHERE\n[line]\nrate=12345\n[panel]\nChkT0=maybe\n"
       "ChkX1=\"true, false\"\nChkZ9=true\n[decay]\ngroup0=3\ngroup1=\n[other]\nkey=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(SettingsPath());
    if (!c.file.isNull()) {
      QFile file(SettingsPath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.file);
    }
    window.reset();
    Make({kUsb0}, {}, MakeSettings());
    EXPECT_EQ(ShownBy(*window, *port), designed);
    EXPECT_FALSE(BoxShown());
  }
}

TEST_F(ConnTest, StartPortOpensOverTheRememberedOneAndAMissingOneShowsTheBox) {
  {
    Settings settings(SettingsPath());
    settings.SetPort({"/dev/ttyS0", ""});
  }
  Make({kS0, kUsb0}, {}, MakeSettings(), "/dev/ttyUSB0");
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_EQ(port->OpenCount(), 1);
  EXPECT_EQ(port->OpenedPortName(), "/dev/ttyUSB0");
  EXPECT_EQ(Settings(SettingsPath()).Port()->location, "/dev/ttyUSB0");

  // A path the system does not list gets an item of its own; one that cannot open is the
  // port message, as a click on it would be.
  window.reset();
  Make({kS0}, {}, MakeSettings(), "/dev/pts/99");
  EXPECT_EQ(Captions(), (QStringList{"ttyS0", "/dev/pts/99"}));
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  window.reset();
  SetListed({kS0});
  auto fake = std::make_unique<serial::FakeSerialPort>();
  fake->FailOpens("No such file or directory");
  port = fake.get();
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts = std::vector<serial::SystemPort>{kS0};
  options.startPort = "/tmp/no-such-port";
  window = std::make_unique<FrmMain>(std::move(options));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(BoxShown());
  EXPECT_EQ(window->portError->informativeText(), "/tmp/no-such-port: No such file or directory");
  EXPECT_TRUE(CheckedPorts().empty());
  window->Tick();  // and the window goes on
}

/// Process CPU time in milliseconds, user and system.
double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// The simulator on a link it keeps at `link`; the window lists the link and a pseudo-terminal
/// of a second simulator as its ports.
class ReplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    link = dir.filePath(QStringLiteral("imu")).toStdString();
    StartSim();
    other = std::make_unique<test::SimProcess>();
    ASSERT_FALSE(other->Path().empty());
    auto real = std::make_unique<serial::QtSerialPort>();
    port = real.get();
    FrmMainOptions options;
    options.port = std::move(real);
    options.systemPorts = std::vector<serial::SystemPort>{};
    options.extraPortPaths = {QString::fromStdString(link), QString::fromStdString(other->Path())};
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();  // Timer1 ticks on its own
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    if (window && window->portError) window->portError->close();
  }
  void StartSim() {
    sim = std::make_unique<test::SimProcess>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(sim->Path().empty()) << "the simulator did not start";
  }
  /// Kills the simulator mid-stream, leaving its link behind pointing at nothing.
  void KillSim() {
    ::kill(sim->Pid(), SIGKILL);
    sim.reset();
  }
  QAction* Item(int i) const { return window->chiCOM[static_cast<std::size_t>(i)]; }
  bool Streaming(std::int32_t from) const { return window->history().sampleIndex > from + 5; }

  QTemporaryDir dir;
  std::string link;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<test::SimProcess> other;
  serial::QtSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
};

TEST_F(ReplugTest, SimulatorRestartedOnTheSameLinkIsOpenedAgainByItself) {
  Item(1)->trigger();
  ASSERT_TRUE(Item(1)->isChecked()) << port->LastError();
  ASSERT_TRUE(WaitFor([&] { return Streaming(0); }, 5000));

  // Unchecked by the first tick after the device went, and nothing spins while it is gone.
  window->Timer1->stop();
  KillSim();
  QTest::qWait(100);  // the hang-up reaches the port
  window->Tick();
  ASSERT_FALSE(Item(1)->isChecked());
  window->Timer1->start();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(window->PortWatchTimer->isActive());
  const double cpuBefore = CpuMs();
  const auto wallBefore = std::chrono::steady_clock::now();
  const std::uint64_t errors = port->DeviceErrorCount();
  QTest::qWait(1500);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
          .count();
  EXPECT_LT(CpuMs() - cpuBefore, 0.5 * wallMs) << "the viewer spins while the device is gone";
  EXPECT_LT(port->DeviceErrorCount(), errors + 5);
  EXPECT_FALSE(Item(1)->isChecked());

  const std::int32_t before = window->history().sampleIndex;
  const QString angle = window->Picture1->ChkZ[0]->text();
  StartSim();
  ASSERT_TRUE(WaitFor([&] { return Item(1)->isChecked(); }, 2000)) << port->LastError();
  EXPECT_FALSE(window->portError && window->portError->isVisible());
  EXPECT_EQ(port->Settings(), "115200,n,8,1");
  EXPECT_TRUE(WaitFor(
      [&] { return Streaming(before) && window->Picture1->ChkZ[0]->text() != angle; }, 3000));
  EXPECT_FALSE(window->PortWatchTimer->isActive());
}

TEST_F(ReplugTest, NothingIsReopenedAfterTheUserChoseAnotherPort) {
  Item(1)->trigger();
  ASSERT_TRUE(Item(1)->isChecked()) << port->LastError();
  KillSim();
  ASSERT_TRUE(WaitFor([&] { return !Item(1)->isChecked(); }, 200));

  Item(2)->trigger();  // the other simulator
  ASSERT_TRUE(Item(2)->isChecked()) << port->LastError();
  StartSim();
  QTest::qWait(2500);
  EXPECT_FALSE(Item(1)->isChecked());
  EXPECT_TRUE(Item(2)->isChecked());
  EXPECT_EQ(port->PortName(), other->Path());
  EXPECT_FALSE(window->PortWatchTimer->isActive());
}

}  // namespace
}  // namespace tolvane::app
