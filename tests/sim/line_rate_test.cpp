// Terminal rates on a pseudo-terminal pair: what the program at the slave side sets is what the
// master reads.
#include "line/line_rate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace tolvane::line {
namespace {

TEST(LineRate, TheMasterReadsTheRateTheSlaveSideSet) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The other program opens the slave by its name, as a serial port is opened.
  const int other = open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);

  auto setClassic = [&](speed_t speed) {
    termios tio{};
    ASSERT_EQ(tcgetattr(other, &tio), 0);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &tio), 0);
  };
  struct Case {
    const char* name;
    speed_t classic;       // set with the classic termios call, or B0
    unsigned long custom;  // else set as a plain number
    unsigned long want;
  };
  const Case cases[] = {
      {"B9600", B9600, 0, 9600},
      {"B921600", B921600, 0, 921600},
      {"custom 250000", B0, 250000, 250000},
      {"B115200 after a custom rate", B115200, 0, 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.classic != B0) {
      setClassic(c.classic);
    } else {
      ASSERT_TRUE(SetLineRate(other, c.custom));
    }
    EXPECT_EQ(ReadLineRate(master), c.want);
    EXPECT_EQ(ReadLineRate(slave), c.want);
  }

  // Set on the master, seen by the program at the slave side.
  ASSERT_TRUE(SetLineRate(master, 57600));
  termios tio{};
  ASSERT_EQ(tcgetattr(other, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B57600));

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(ReadLineRate(pipeEnds[0]).has_value());
  EXPECT_FALSE(SetLineRate(pipeEnds[0], 9600));
  for (int fd : {pipeEnds[0], pipeEnds[1], other, slave, master}) close(fd);
}

}  // namespace
}  // namespace tolvane::line
