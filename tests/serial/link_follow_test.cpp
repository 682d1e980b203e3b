// The serial link over the in-memory port: the items read again, the rate read back, the rate
// of start-up.
#include <gtest/gtest.h>

#include "serial/fake_serial_port.h"
#include "serial/serial_link.h"

namespace tolvane::serial {
namespace {

std::vector<PortItem> Items(const std::vector<std::string>& names) {
  std::vector<SystemPort> ports;
  for (const std::string& name : names) ports.push_back({name, "", "/dev/" + name});
  return PortMenuItems(ports, {});
}

TEST(SerialLinkItems, ReadAgainTheCheckFollowsItsPort) {
  struct Case {
    const char* what;
    std::vector<std::string> after;
    bool stillOpen;
    std::vector<std::string> captions;
    std::optional<std::size_t> checked;
  };
  const std::vector<Case> cases = {
      {"moved down", {"ttyS0", "ttyUSB0", "ttyACM0"}, true, {"ttyS0", "ttyUSB0", "ttyACM0"}, 2},
      {"same place", {"ttyS0", "ttyACM0"}, true, {"ttyS0", "ttyACM0"}, 1},
      // Still open, so still the port in use: it stays listed rather than losing its mark.
      {"no longer listed, open", {"ttyS0"}, true, {"ttyS0", "ttyACM0"}, 1},
      {"no longer listed, closed", {"ttyS0"}, false, {"ttyS0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSerialPort port;
    SerialLink link(port, Items({"ttyS0", "ttyACM0"}));
    ASSERT_FALSE(link.ChoosePort(1).Failed());
    if (!c.stillOpen) port.Close();
    link.SetItems(Items(c.after));
    std::vector<std::string> captions;
    for (const PortItem& item : link.Items()) captions.push_back(item.caption);
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(link.CheckedItem(), c.checked);
    EXPECT_EQ(port.OpenCount(), 1);
  }
}

TEST(SerialLinkLineSpeed, LineAtAnotherRateFailsClosedAndUncheckedWithTheRateMarkKept) {
  FakeSerialPort port;
  SerialLink link(port, Items({"ttyUSB0"}));
  ASSERT_FALSE(link.ChoosePort(0).Failed());

  port.ForceLineSpeed(115200);
  LinkResult result = link.ChooseRate(12);  // 921600
  ASSERT_TRUE(result.Failed());
  EXPECT_EQ(result.reason,
            "/dev/ttyUSB0: the adapter did not take 921600 baud; the line runs at 115200");
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(link.CheckedItem(), std::nullopt);
  EXPECT_EQ(link.RateIndex(), kStartBaudIndex);
  EXPECT_EQ(port.Settings(), "115200,n,8,1");

  // A port choice reads the line back too: a start-up rate the adapter keeps another of.
  ASSERT_TRUE(link.SetStartRate(11));  // 460800
  EXPECT_EQ(link.RateIndex(), 11u);
  EXPECT_EQ(port.Settings(), "460800,n,8,1");
  result = link.ChoosePort(0);
  ASSERT_TRUE(result.Failed());
  EXPECT_EQ(result.reason,
            "/dev/ttyUSB0: the adapter did not take 460800 baud; the line runs at 115200");
  EXPECT_FALSE(port.PortOpen());

  // A line that runs at the rate set, forced or following the settings, opens as before.
  for (const std::optional<std::int32_t> speed :
       {std::optional<std::int32_t>(460800), std::optional<std::int32_t>()}) {
    port.ForceLineSpeed(speed);
    EXPECT_FALSE(link.ChoosePort(0).Failed());
    EXPECT_TRUE(port.PortOpen());
  }
  EXPECT_FALSE(link.SetStartRate(13));
  EXPECT_EQ(link.RateIndex(), 11u);
}

}  // namespace
}  // namespace tolvane::serial
