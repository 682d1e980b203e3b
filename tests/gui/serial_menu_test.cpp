// The main window's serial menus over the in-memory port: the Port menu built from given port
// lists, the port message box, the BaudRate check mark, the calibration commands and a port
// that goes away.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <mutex>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using decode::FrameType;
using Bytes = std::vector<std::uint8_t>;
using test::WaitFor;

class SerialMenuTest : public ::testing::Test {
 protected:
  void Make(std::vector<serial::SystemPort> systemPorts, QStringList extraPaths = {}) {
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts = std::move(systemPorts);
    options.extraPortPaths = std::move(extraPaths);
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
  }

  /// A window whose port list is read from `listed` each time (on the lister's thread).
  void MakeListed(std::vector<serial::SystemPort> first, QStringList extraPaths = {}) {
    SetListed(std::move(first));
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.listPorts = [this] {
      std::lock_guard lock(listedMutex);
      return listed;
    };
    options.extraPortPaths = std::move(extraPaths);
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
  }
  void SetListed(std::vector<serial::SystemPort> ports) {
    std::lock_guard lock(listedMutex);
    listed = std::move(ports);
  }
  /// Opens the Port menu as a click on it does, waits until its items read `captions`, and
  /// closes it again.
  bool OpenPortMenuUntil(const QStringList& captions) {
    window->mnucom->popup(window->mapToGlobal(QPoint(10, 10)));
    const bool done = WaitFor([&] {
      QStringList now;
      for (const QAction* action : window->mnucom->actions()) now << action->text();
      return now == captions;
    });
    window->mnucom->hide();
    return done;
  }

  /// Two ports as the system lists them, then one command-line path.
  void MakeThreePorts() {
    Make({{"ttyUSB0", "FT232R USB UART", "/dev/ttyUSB0"}, {"ttyACM0", "", "/dev/ttyACM0"}},
         {"/dev/pts/9"});
  }

  void Show() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();
    QCoreApplication::processEvents();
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
  /// Indexes of the checked items of the Port menu and of the BaudRate menu.
  std::vector<int> CheckedPorts() const {
    std::vector<int> checked;
    for (int i = 0; i < static_cast<int>(window->chiCOM.size()); ++i) {
      if (Item(i)->isChecked()) checked.push_back(i);
    }
    return checked;
  }
  std::vector<int> CheckedRates() const {
    std::vector<int> checked;
    for (int i = 0; i < static_cast<int>(kBaudRates.size()); ++i) {
      if (Rate(i)->isChecked()) checked.push_back(i);
    }
    return checked;
  }
  bool BoxShown() const { return window->portError && window->portError->isVisible(); }
  QString Caption(const char* name) const { return window->findChild<QCheckBox*>(name)->text(); }

  std::uint32_t now = 100000;
  std::mutex listedMutex;
  std::vector<serial::SystemPort> listed;
  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
};

TEST_F(SerialMenuTest, PortMenuIsBuiltFromTheGivenPortList) {
  struct Case {
    const char* what;
    std::vector<serial::SystemPort> system;
    QStringList extra;
    QStringList captions;
    std::vector<bool> enabled;
    QStringList tips;
  };
  const std::vector<Case> cases = {
      {"COM1 and COM3",
       {{"COM1", "", ""}, {"COM3", "", ""}},
       {},
       {"COM1", "COM3"},
       {true, true},
       {"", ""}},
      {"only COM20", {{"COM20", "", ""}}, {}, {"COM20(不支持)"}, {false}, {""}},
      {"names that are not COM and a number",
       {{"ttyUSB0", "CP2102 USB to UART Bridge Controller", "/dev/ttyUSB0"},
        {"ttyS0", "", "/dev/ttyS0"}},
       {"/dev/pts/3"},
       {"ttyUSB0", "ttyS0", "/dev/pts/3"},
       {true, true, true},
       {"CP2102 USB to UART Bridge Controller", "", ""}},
      {"none", {}, {}, {"NoPort"}, {true}, {""}},
  };
  // Built at start-up, and read again as the menu opens after the system's list changed.
  for (const bool refreshed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(refreshed ? "read again" : "at start-up");
      if (refreshed) {
        MakeListed({{"ttyS4", "", "/dev/ttyS4"}, {"ttyS5", "", "/dev/ttyS5"}}, c.extra);
        SetListed(c.system);
        ASSERT_TRUE(OpenPortMenuUntil(c.captions));
      } else {
        Make(c.system, c.extra);
      }
      const QList<QAction*> actions = window->mnucom->actions();
      ASSERT_EQ(actions.size(), c.captions.size());
      for (int i = 0; i < c.captions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i], Item(i));
        EXPECT_EQ(actions[i]->text(), c.captions[i]);
        EXPECT_EQ(actions[i]->isEnabled(), c.enabled[i]);
        EXPECT_TRUE(actions[i]->isCheckable());
        EXPECT_FALSE(actions[i]->isChecked());
        EXPECT_EQ(actions[i]->statusTip(), c.tips[i]);
        if (!c.tips[i].isEmpty()) {
          EXPECT_EQ(actions[i]->toolTip(), c.tips[i]);
        }
      }
    }
  }
}

TEST_F(SerialMenuTest, FailedChoiceShowsTheMessageBoxWithTheReasonAndChecksNothing) {
  MakeThreePorts();
  Show();
  Item(0)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{0});
  EXPECT_EQ(port->OpenedPortName(), "/dev/ttyUSB0");
  EXPECT_EQ(window->portError, nullptr);

  port->FailNextOpen("Permission denied");
  Item(1)->trigger();  // returns with the box shown
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_FALSE(port->PortOpen());  // the port open before was closed
  ASSERT_TRUE(BoxShown());
  QMessageBox* box = window->portError;
  EXPECT_EQ(box->windowTitle(), "出错");
  EXPECT_EQ(box->text(), "串口已打开或出错，请重新选择串口或检查");
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->informativeText(), "/dev/ttyACM0: Permission denied");
  ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
  EXPECT_EQ(QApplication::activeModalWidget(), box);

  // OK closes it; the next failure shows the same box with its own reason.
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(WaitFor([this] { return !BoxShown(); }));
  port->FailNextOpen("Device or resource busy");
  Item(2)->trigger();
  ASSERT_TRUE(BoxShown());
  EXPECT_EQ(window->portError, box);
  EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1);
  EXPECT_EQ(box->informativeText(), "/dev/pts/9: Device or resource busy");
  EXPECT_TRUE(CheckedPorts().empty());

  // A good choice afterwards works and shows no box.
  box->close();
  Item(2)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{2});
  EXPECT_FALSE(BoxShown());
}

// The box opens without a nested event loop: a click delivered inside the tick's event pump
// returns at once, the tick finishes, and the timer goes on ticking behind the box.
TEST_F(SerialMenuTest, MessageBoxShownFromInsideTheTickHoldsNoTick) {
  MakeThreePorts();
  Show();
  port->FailOpens("No such file or directory");
  bool shownWhenTheClickReturned = false;
  QMetaObject::invokeMethod(
      window.get(),
      [&] {
        Item(0)->trigger();
        shownWhenTheClickReturned = BoxShown();
      },
      Qt::QueuedConnection);
  // Should a nested loop hold the click, this lets it go, with the box already closed.
  QTimer::singleShot(3000, window.get(), [this] {
    if (window->portError) window->portError->close();
  });
  const auto frames = window->Picture6->frameCount();
  window->Tick();
  EXPECT_TRUE(shownWhenTheClickReturned);
  EXPECT_TRUE(BoxShown());
  EXPECT_EQ(window->Picture6->frameCount(), frames + 1);

  window->Timer1->start();
  EXPECT_TRUE(WaitFor([&] { return window->Picture6->frameCount() >= frames + 4; }));
  EXPECT_TRUE(BoxShown());
  window->Timer1->stop();
}

// The "NoPort" item opens nothing, not even the port opened before; the box still follows.
TEST_F(SerialMenuTest, NoPortItemClosesTheOpenPortAndOpensNothing) {
  Make({}, {"/dev/pts/9"});
  Show();
  Item(1)->trigger();
  ASSERT_EQ(CheckedPorts(), std::vector<int>{1});
  Item(0)->trigger();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(port->OpenCount(), 1);
  EXPECT_TRUE(CheckedPorts().empty());
  ASSERT_TRUE(BoxShown());
  EXPECT_NE(window->portError->informativeText(), "");
}

TEST_F(SerialMenuTest, RateMovesTheCheckMarkOnlyWhenAppliedToAnOpenPort) {
  MakeThreePorts();
  Show();
  // No port chosen: nothing changes, not even the mark.
  Rate(3)->trigger();
  EXPECT_EQ(CheckedRates(), std::vector<int>{8});
  EXPECT_EQ(port->Settings(), "115200,n,8,1");
  EXPECT_FALSE(port->PortOpen());

  Item(0)->trigger();
  EXPECT_EQ(port->OpenedSettings(), "115200,n,8,1");
  Rate(3)->trigger();
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_EQ(port->OpenedSettings(), "9600,n,8,1");
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(CheckedPorts(), std::vector<int>{0});
  Rate(3)->trigger();  // the rate already checked keeps its mark
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_FALSE(BoxShown());

  // The reopen fails: the port stays closed, nothing is checked, the old rate and its mark stay,
  // and the box says why.
  port->FailNextOpen("Invalid argument");
  Rate(12)->trigger();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_EQ(port->Settings(), "9600,n,8,1");
  ASSERT_TRUE(BoxShown());
  EXPECT_NE(window->portError->informativeText().indexOf("Invalid argument"), -1);
  EXPECT_NE(window->portError->informativeText().indexOf("921600"), -1);
  window->portError->close();

  // Nothing checked now: a rate does nothing until a port is chosen again.
  Rate(0)->trigger();
  EXPECT_EQ(CheckedRates(), std::vector<int>{3});
  EXPECT_FALSE(BoxShown());
}

TEST_F(SerialMenuTest, CalibrationCommandsWriteTheirBytesOnlyToAnOpenPort) {
  MakeThreePorts();
  Show();
  window->modz->trigger();
  window->modc->trigger();
  EXPECT_TRUE(port->Writes().empty());
  EXPECT_FALSE(BoxShown());

  Item(1)->trigger();
  window->modz->trigger();
  window->modc->trigger();
  EXPECT_EQ(port->Writes(),
            (std::vector<Bytes>{{0xD6, 0x6D, 0x10, 0x10}, {0xD6, 0x6D, 0x11, 0x11}}));
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_FALSE(BoxShown());
}

// The start of a frame read from one line is not completed with bytes of the next.
TEST_F(SerialMenuTest, PortOrRateChangeDropsTheBytesKeptFromACutFrame) {
  MakeThreePorts();
  Show();
  const Bytes frame = sim::EncodeTriple(FrameType::Angle, 44, 55, 66);
  const Bytes head(frame.begin(), frame.begin() + 5), tail(frame.begin() + 5, frame.end());
  for (const bool rateChange : {false, true}) {
    SCOPED_TRACE(rateChange ? "rate change" : "port change");
    Item(0)->trigger();
    port->Feed(head);
    window->Tick();
    ASSERT_EQ(window->receiver().KeptBytes().size(), head.size());
    if (rateChange) {
      Rate(3)->trigger();
    } else {
      Item(1)->trigger();
    }
    EXPECT_TRUE(window->receiver().KeptBytes().empty());
    port->Feed(tail);
    window->Tick();
    EXPECT_EQ(Caption("ChkX(0)"), "X:      0");
  }
}

// The device goes away while open: the next tick takes the check mark away, the readouts keep
// their texts, the drawing goes on; chosen again once it is back, it opens.
TEST_F(SerialMenuTest, PortGoneLosesItsCheckAtTheNextTickAndReopensWhenBack) {
  MakeThreePorts();
  Show();
  Item(1)->trigger();
  port->Feed(sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050));
  window->Tick();
  ASSERT_EQ(Caption("ChkX(0)"), "X: 1234");

  port->Vanish();
  const auto frames = window->Picture6->frameCount();
  window->Tick();
  EXPECT_TRUE(CheckedPorts().empty());
  EXPECT_FALSE(port->PortOpen());
  EXPECT_FALSE(BoxShown());
  window->Tick();
  EXPECT_EQ(window->Picture6->frameCount(), frames + 2);
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: -3050");

  Item(1)->trigger();
  EXPECT_EQ(CheckedPorts(), std::vector<int>{1});
  EXPECT_TRUE(port->PortOpen());
  port->Feed(sim::EncodeTriple(FrameType::Angle, 10, 20, 30));
  window->Tick();
  EXPECT_EQ(Caption("ChkX(0)"), "X: 10");
}

}  // namespace
}  // namespace tolvane::app
