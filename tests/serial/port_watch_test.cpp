// Replug without timers: which listed port is the device that went away, and when the watch
// looks and gives up.
#include "serial/port_watch.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane::serial {
namespace {

TEST(FindDevice, SameSerialNumberWhereverItIsElseTheSameLocation) {
  const SystemPort usb0{"ttyUSB0", "FT232R", "/dev/ttyUSB0", "A1"};
  const SystemPort usb1{"ttyUSB1", "FT232R", "/dev/ttyUSB1", "B2"};
  const SystemPort acm0{"ttyACM0", "", "/dev/ttyACM0", ""};
  struct Case {
    const char* what;
    DeviceIdentity device;
    std::vector<SystemPort> listed;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"back where it was", {"/dev/ttyUSB0", "A1", true}, {acm0, usb0}, "/dev/ttyUSB0"},
      {"back under another name", {"/dev/ttyUSB0", "B2", true}, {usb0, usb1}, "/dev/ttyUSB1"},
      {"another adapter at its old place", {"/dev/ttyUSB0", "Z9", true}, {usb0}, std::nullopt},
      {"no serial number: the location", {"/dev/ttyACM0", "", true}, {usb0, acm0}, "/dev/ttyACM0"},
      {"not listed", {"/dev/ttyACM0", "", true}, {usb0, usb1}, std::nullopt},
      {"nothing listed", {"/dev/ttyUSB0", "A1", true}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindDevice(c.device, c.listed), c.found);
  }
}

class PortWatchTest : public ::testing::Test {
 protected:
  PortWatch watch{[this] {
                    ++lists;
                    return listed;
                  },
                  [this](const std::string& path) { return paths.count(path) > 0; }};
  std::vector<SystemPort> listed;
  std::set<std::string> paths;
  int lists = 0;
};

TEST_F(PortWatchTest, LooksOnceASecondUntilTheDeviceIsBackAndReopened) {
  EXPECT_EQ(watch.Poll(5000), std::nullopt);  // nothing watched: nothing listed either
  EXPECT_EQ(lists, 0);

  // Lost just before the millisecond counter wraps: the second still counts right.
  const std::uint32_t lost = 0xFFFFFF00u;
  watch.Lost({"/dev/ttyUSB0", "A1", true}, lost);
  EXPECT_TRUE(watch.Watching());
  // A timer of one second that fires a little early still looks.
  EXPECT_FALSE(watch.Due(lost + 899));
  EXPECT_EQ(watch.Poll(lost + 899), std::nullopt);
  EXPECT_EQ(lists, 0);
  EXPECT_TRUE(watch.Due(lost + 990));
  EXPECT_EQ(watch.Poll(lost + 990), std::nullopt);  // looked: not listed
  EXPECT_EQ(lists, 1);
  listed = {{"ttyUSB3", "", "/dev/ttyUSB3", "A1"}};
  EXPECT_EQ(watch.Poll(lost + 1500), std::nullopt);  // the next look is not due yet
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(watch.Poll(lost + 1990), "/dev/ttyUSB3");
  EXPECT_TRUE(watch.Watching());  // until the reopen is told

  watch.Reopened(true);
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(watch.Poll(lost + 5000), std::nullopt);
}

TEST_F(PortWatchTest, PathGivenByTheUserIsBackWhenItExistsAgain) {
  listed = {{"pts", "", "/tmp/imu", ""}};  // the system's list is not asked for a path
  watch.Lost({"/tmp/imu", "", false}, 0);
  EXPECT_EQ(watch.Poll(1000), std::nullopt);
  EXPECT_EQ(lists, 0);
  paths.insert("/tmp/imu");
  EXPECT_EQ(watch.Poll(2000), "/tmp/imu");
}

TEST(PortWatch, LinkLeftBehindIsBackOnlyOnceItIsMadeAgain) {
  // A link whose program was killed: left in place, pointing at a pseudo-terminal number that
  // another program may take; the restarted program makes the link again.
  bool targetThere = false;
  std::string link = "link#1";
  PortWatch watch([] { return std::vector<SystemPort>{}; },
                  [&](const std::string&) { return targetThere; },
                  [&](const std::string&) { return link; });
  watch.Lost({"/tmp/imu", "", false}, 0);
  EXPECT_EQ(watch.Poll(1000), std::nullopt);
  targetThere = true;  // the old number taken by someone else
  EXPECT_EQ(watch.Poll(2000), std::nullopt);
  link = "link#2";
  EXPECT_EQ(watch.Poll(3000), "/tmp/imu");
}

TEST_F(PortWatchTest, ForgottenOrFailingTooOftenItReopensNothing) {
  paths.insert("/dev/pts/4");
  watch.Lost({"/dev/pts/4", "", false}, 0);
  watch.Forget();  // the user chose another port
  EXPECT_EQ(watch.Poll(1000), std::nullopt);

  watch.Lost({"/dev/pts/4", "", false}, 0);
  std::uint32_t now = 0;
  for (int i = 0; i < PortWatch::kMaxFailedReopens; ++i) {
    now += 1000;
    ASSERT_EQ(watch.Poll(now), "/dev/pts/4") << i;
    watch.Reopened(false);
  }
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(watch.Poll(now + 1000), std::nullopt);
}

}  // namespace
}  // namespace tolvane::serial
