// Tests of the Port menu's items and the serial link's commands over the in-memory port.
#include "serial/serial_link.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "serial/fake_serial_port.h"

namespace tolvane::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = LinkResult::Outcome;

// A port over the fake that logs every call that changes it, in order, can fail writes, and can
// make one operation throw, so that the order and the guarding of the steps show.
class RecordingPort final : public SerialPort {
 public:
  bool PortOpen() const override { return device.PortOpen(); }
  void Close() override {
    Log("Close");
    MaybeThrow("Close");
    device.Close();
  }
  bool Open() override {
    Log("Open " + device.PortName() + " " + device.Settings());
    MaybeThrow("Open");
    return device.Open();
  }
  void SetPortName(const std::string& name) override {
    Log("SetPortName " + name);
    MaybeThrow("SetPortName");
    device.SetPortName(name);
  }
  std::string PortName() const override { return device.PortName(); }
  bool SetSettings(const std::string& settings) override {
    Log("SetSettings " + settings);
    MaybeThrow("SetSettings");
    return device.SetSettings(settings);
  }
  std::string Settings() const override { return device.Settings(); }
  std::vector<std::uint8_t> ReadInput() override { return device.ReadInput(); }
  bool WriteOutput(std::span<const std::uint8_t> bytes) override {
    Log("WriteOutput");
    if (failWrites) {
      writeError = "Input/output error";
      return false;
    }
    return device.WriteOutput(bytes);
  }
  std::string LastError() const override { return failWrites ? writeError : device.LastError(); }

  void Log(const std::string& call) { calls.push_back(call); }
  void MaybeThrow(const std::string& operation) {
    if (throwIn == operation) throw std::runtime_error(operation + " threw");
  }

  FakeSerialPort device;
  std::vector<std::string> calls;
  std::string throwIn;
  bool failWrites = false;
  std::string writeError;
};

std::vector<SystemPort> Ports(const std::vector<std::string>& names) {
  std::vector<SystemPort> ports;
  for (const std::string& name : names) ports.push_back({name, "", "/dev/" + name});
  return ports;
}

TEST(PortMenuItems, SystemPortsInOrderThenExtraPathsWithTheUnsupportedRule) {
  struct Case {
    std::vector<std::string> system, extra;
    std::vector<std::string> captions;
    std::vector<bool> enabled;
  };
  const std::vector<Case> cases = {
      {{"COM1", "COM3"}, {}, {"COM1", "COM3"}, {true, true}},
      {{"COM3", "COM1"}, {}, {"COM3", "COM1"}, {true, true}},  // not sorted
      {{"COM20"}, {}, {"COM20(不支持)"}, {false}},
      {{"COM15", "COM16", "COM016", "COM99999999999999999999"},
       {},
       {"COM15", "COM16(不支持)", "COM016(不支持)", "COM99999999999999999999(不支持)"},
       {true, false, false, false}},
      // Names that are not COM and a number are listed as they are, enabled.
      {{"ttyUSB0", "ttyACM17", "ttyS20", "COM", "COM3a", "com20", "COM-20", "XCOM20"},
       {},
       {"ttyUSB0", "ttyACM17", "ttyS20", "COM", "COM3a", "com20", "COM-20", "XCOM20"},
       {true, true, true, true, true, true, true, true}},
      {{}, {}, {"NoPort"}, {true}},
      {{}, {"/dev/pts/7"}, {"NoPort", "/dev/pts/7"}, {true, true}},
      {{"ttyUSB0"},
       {"/dev/pts/7", "", "/dev/pts/8"},
       {"ttyUSB0", "/dev/pts/7", "/dev/pts/8"},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& s : c.captions) trace += s + ",";
    SCOPED_TRACE(trace);
    const std::vector<PortItem> items = PortMenuItems(Ports(c.system), c.extra);
    ASSERT_EQ(items.size(), c.captions.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].caption, c.captions[i]) << i;
      EXPECT_EQ(items[i].enabled, c.enabled[i]) << i;
    }
  }
}

TEST(PortMenuItems, ItemsOpenTheSystemLocationOrTheGivenPathAndKeepTheDescription) {
  const std::vector<PortItem> items = PortMenuItems(
      {{"ttyUSB0", "USB-Serial Controller", "/dev/ttyUSB0"}, {"COM3", "", ""}}, {"/dev/pts/4"});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].location, "/dev/ttyUSB0");
  EXPECT_EQ(items[0].description, "USB-Serial Controller");
  EXPECT_EQ(items[1].location, "COM3");  // no location given: opened by its name
  EXPECT_EQ(items[1].description, "");
  EXPECT_EQ(items[2].location, "/dev/pts/4");
  EXPECT_EQ(PortMenuItems({}, {}).front().location, "");  // "NoPort" names no port
}

class SerialLinkTest : public ::testing::Test {
 protected:
  /// Items COM1, COM3 and COM20 (unsupported), with a change counter as the port-change hook.
  void Make(std::vector<std::string> names = {"COM1", "COM3", "COM20"},
            std::vector<std::string> extra = {}) {
    link.emplace(port, PortMenuItems(Ports(names), extra), [this] {
      ++changes;
      port.Log("port change");
    });
  }

  RecordingPort port;
  std::optional<SerialLink> link;
  int changes = 0;
};

TEST_F(SerialLinkTest, ChoosingAPortClosesTheOldOneBeforeOpeningAndChecksIt) {
  Make();
  EXPECT_EQ(link->CheckedItem(), std::nullopt);
  EXPECT_EQ(link->ChoosePort(0).outcome, Outcome::Done);
  EXPECT_EQ(link->CheckedItem(), 0u);
  EXPECT_EQ(port.device.OpenedPortName(), "/dev/COM1");
  EXPECT_EQ(port.device.OpenedSettings(), "115200,n,8,1");  // the component's stored settings

  port.calls.clear();
  const LinkResult result = link->ChoosePort(1);
  EXPECT_EQ(result.outcome, Outcome::Done);
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Close", "SetPortName /dev/COM3", "port change",
                                                  "Open /dev/COM3 115200,n,8,1"}));
  EXPECT_EQ(link->CheckedItem(), 1u);
  EXPECT_TRUE(port.PortOpen());

  // The same port again: closed, opened again, still checked.
  EXPECT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
  EXPECT_EQ(link->CheckedItem(), 1u);
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(port.device.OpenCount(), 3);
  EXPECT_EQ(port.device.CloseCount(), 2);
  EXPECT_EQ(changes, 3);
}

// Every way a port click fails: nothing is left open or checked, the reason names the cause,
// and a port open before the click was closed first.
TEST_F(SerialLinkTest, FailedPortChoiceLeavesNothingOpenOrCheckedWithTheReason) {
  struct Case {
    const char* what;
    std::vector<std::string> system, extra;
    std::size_t before, clicked;
    const char* openFailure;  // nullptr: opens succeed
    std::string throwIn;
    std::vector<std::string> reasonHas;
    int opensAfterBefore;  // opens the failed click made
  };
  const std::vector<Case> cases = {
      {"open refused",
       {"COM1", "COM3"},
       {},
       0,
       1,
       "Permission denied",
       "",
       {"/dev/COM3", "Permission denied"},
       0},
      {"NoPort item beside a listed path",
       {},
       {"/dev/pts/7"},
       1,
       0,
       nullptr,
       "",
       {"names no port", "listed below"},
       0},
      {"unsupported item", {"COM1", "COM20"}, {}, 0, 1, nullptr, "", {"COM20(不支持)"}, 0},
      {"index beyond the items", {"COM1"}, {}, 0, 5, nullptr, "", {"names no port"}, 0},
      // A step that throws is skipped; the remaining steps still run.
      {"setting the port throws",
       {"COM1", "COM3"},
       {},
       0,
       1,
       nullptr,
       "SetPortName",
       {"SetPortName threw"},
       0},
      {"open throws", {"COM1", "COM3"}, {}, 0, 1, nullptr, "Open", {"Open threw"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port = RecordingPort{};
    changes = 0;
    Make(c.system, c.extra);
    ASSERT_EQ(link->ChoosePort(c.before).outcome, Outcome::Done);
    const int opens = port.device.OpenCount();
    if (c.openFailure) port.device.FailNextOpen(c.openFailure);
    port.throwIn = c.throwIn;
    port.calls.clear();

    const LinkResult result = link->ChoosePort(c.clicked);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    for (const std::string& part : c.reasonHas) {
      EXPECT_NE(result.reason.find(part), std::string::npos) << result.reason;
    }
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(link->CheckedItem(), std::nullopt);
    EXPECT_EQ(port.device.OpenCount(), opens + c.opensAfterBefore);
    ASSERT_FALSE(port.calls.empty());
    EXPECT_EQ(port.calls.front(), "Close");  // the port held before went first
    EXPECT_EQ(changes, 2);                   // the hook ran even when a step failed

    // A good choice afterwards works again.
    port.throwIn.clear();
    EXPECT_EQ(link->ChoosePort(c.before).outcome, Outcome::Done);
    EXPECT_EQ(link->CheckedItem(), c.before);
  }
}

// With no port listed at all, the NoPort item says what the user can do about it.
TEST_F(SerialLinkTest, NoPortItemAloneSaysNoPortWasFound) {
  Make({}, {});
  const LinkResult result = link->ChoosePort(0);
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_NE(result.reason.find("No serial port was found"), std::string::npos) << result.reason;
  EXPECT_EQ(port.device.OpenCount(), 0);
}

// The NoPort item opens nothing, not even the port the component named last.
TEST_F(SerialLinkTest, NoPortItemDoesNotReopenThePortHeldBefore) {
  Make({}, {"/dev/pts/7"});
  ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
  port.calls.clear();
  EXPECT_EQ(link->ChoosePort(0).outcome, Outcome::Failed);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Close", "port change"}));
  EXPECT_FALSE(port.PortOpen());
}

TEST_F(SerialLinkTest, RateReopensTheCheckedPortAtTheNewSettingsAndMovesTheMark) {
  Make();
  ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
  EXPECT_EQ(link->RateIndex(), 8u);
  port.calls.clear();
  EXPECT_EQ(link->ChooseRate(3).outcome, Outcome::Done);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Close", "SetSettings 9600,n,8,1", "port change",
                                                  "Open /dev/COM3 9600,n,8,1"}));
  EXPECT_EQ(link->RateIndex(), 3u);
  EXPECT_EQ(link->CheckedItem(), 1u);
  EXPECT_TRUE(port.PortOpen());

  // The rate already checked: closed and opened again at the same rate.
  const int opens = port.device.OpenCount();
  EXPECT_EQ(link->ChooseRate(3).outcome, Outcome::Done);
  EXPECT_EQ(port.device.OpenCount(), opens + 1);
  EXPECT_EQ(port.device.OpenedSettings(), "9600,n,8,1");

  // Each rate of the menu gives its own settings text.
  for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
    ASSERT_EQ(link->ChooseRate(i).outcome, Outcome::Done) << kBaudRates[i];
    EXPECT_EQ(port.device.OpenedSettings(), std::string(kBaudRates[i]) + ",n,8,1");
  }
}

TEST_F(SerialLinkTest, RateWithNoPortCheckedChangesNothing) {
  Make();
  // Never chosen; then a failed choice; then a port that closed by itself. An open port that
  // the menu did not choose is left alone too.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      port.device.FailNextOpen("Device or resource busy");
      ASSERT_TRUE(link->ChoosePort(0).Failed());
    }
    if (round == 2) {
      ASSERT_EQ(link->ChoosePort(0).outcome, Outcome::Done);
      port.device.Vanish();
      port.ReadInput();
      ASSERT_TRUE(link->FollowPortState());
      port.device.SetPortName("elsewhere");
      ASSERT_TRUE(port.device.Open());
    }
    const bool openBefore = port.PortOpen();
    port.calls.clear();
    EXPECT_EQ(link->ChooseRate(3).outcome, Outcome::NothingToDo);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(port.Settings(), "115200,n,8,1");
    EXPECT_EQ(link->RateIndex(), 8u);
    EXPECT_EQ(port.PortOpen(), openBefore);
  }
  Make();
  EXPECT_EQ(link->ChooseRate(3).outcome, Outcome::NothingToDo);
  // A port chosen afterwards opens at the settings held all along.
  ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
  EXPECT_EQ(port.device.OpenedSettings(), "115200,n,8,1");
  EXPECT_EQ(link->RateIndex(), 8u);
}

TEST_F(SerialLinkTest, RateThatDoesNotReopenKeepsTheOldSettingsAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    const char* openFailure;
    std::string throwIn;
    const char* reasonHas;
  };
  for (const Case& c : {
           Case{"device gone", "No such file or directory", "", "No such file or directory"},
           Case{"rate refused", "Invalid argument", "", "9600,n,8,1"},
           Case{"settings throw", nullptr, "SetSettings", "SetSettings threw"},
       }) {
    SCOPED_TRACE(c.what);
    port = RecordingPort{};
    Make();
    ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
    ASSERT_EQ(link->ChooseRate(4).outcome, Outcome::Done);  // 19200
    if (c.openFailure) port.device.FailNextOpen(c.openFailure);
    port.throwIn = c.throwIn;

    const LinkResult result = link->ChooseRate(3);
    port.throwIn.clear();
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_NE(result.reason.find("/dev/COM3"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find(c.reasonHas), std::string::npos) << result.reason;
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(link->CheckedItem(), std::nullopt);
    EXPECT_EQ(link->RateIndex(), 4u);
    EXPECT_EQ(port.Settings(), "19200,n,8,1");

    // Nothing checked now: rates do nothing until a port is chosen, which opens at 19200.
    EXPECT_EQ(link->ChooseRate(0).outcome, Outcome::NothingToDo);
    ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
    EXPECT_EQ(port.device.OpenedSettings(), "19200,n,8,1");
  }
}

TEST_F(SerialLinkTest, CalibrationCommandsAreOneRawWriteOfTheirFourBytesOnlyWhileOpen) {
  Make();
  EXPECT_EQ(link->WriteCommand(kCalibrateImuCommand).outcome, Outcome::NothingToDo);
  EXPECT_EQ(link->WriteCommand(kCalibrateMagCommand).outcome, Outcome::NothingToDo);
  EXPECT_TRUE(port.calls.empty());
  EXPECT_TRUE(port.device.Writes().empty());

  ASSERT_EQ(link->ChoosePort(0).outcome, Outcome::Done);
  EXPECT_EQ(link->WriteCommand(kCalibrateImuCommand).outcome, Outcome::Done);
  EXPECT_EQ(link->WriteCommand(kCalibrateMagCommand).outcome, Outcome::Done);
  EXPECT_EQ(port.device.Writes(),
            (std::vector<Bytes>{{0xD6, 0x6D, 0x10, 0x10}, {0xD6, 0x6D, 0x11, 0x11}}));
  EXPECT_EQ(link->CheckedItem(), 0u);  // a command changes no state

  port.failWrites = true;
  const LinkResult failed = link->WriteCommand(kCalibrateImuCommand);
  EXPECT_EQ(failed.outcome, Outcome::Failed);
  EXPECT_NE(failed.reason.find("Input/output error"), std::string::npos) << failed.reason;
  EXPECT_NE(failed.reason.find("/dev/COM1"), std::string::npos) << failed.reason;
}

TEST_F(SerialLinkTest, PortThatClosedByItselfLosesItsCheckAndCanBeChosenAgain) {
  Make();
  EXPECT_FALSE(link->FollowPortState());  // nothing checked
  ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);
  EXPECT_FALSE(link->FollowPortState());  // open: nothing to do
  EXPECT_EQ(link->CheckedItem(), 1u);

  port.device.Vanish();
  port.ReadInput();
  ASSERT_FALSE(port.PortOpen());
  EXPECT_TRUE(link->FollowPortState());
  EXPECT_EQ(link->CheckedItem(), std::nullopt);
  EXPECT_FALSE(link->FollowPortState());

  ASSERT_EQ(link->ChoosePort(1).outcome, Outcome::Done);  // back again
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(link->CheckedItem(), 1u);
}

}  // namespace
}  // namespace tolvane::serial
