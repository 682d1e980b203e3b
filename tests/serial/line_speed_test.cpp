// The line speed read back from a real terminal: a pseudo-terminal keeps what it is given,
// standard and custom rates alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "line/line_rate.h"
#include "serial/qt_serial_port.h"
#include "serial/serial_link.h"

namespace tolvane::serial {
namespace {

TEST(LineSpeed, PortReportsTheRateItsLineRunsAt) {
  int argc = 1;
  char name[] = "line_speed_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  int master = -1;
  int slave = -1;
  char path[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
  ::close(slave);

  QtSerialPort port;
  port.SetPortName(path);
  EXPECT_EQ(port.LineSpeed(), std::nullopt);  // closed
  for (const char* rate : kBaudRates) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(port.SetSettings(std::string(rate) + ",n,8,1"));
    ASSERT_TRUE(port.Open()) << port.LastError();
    EXPECT_EQ(port.LineSpeed(), std::stoi(rate));  // 56000, 128000, 256000 have no B code
    port.Close();
  }
  EXPECT_EQ(line::ReadLineRate(-1), std::nullopt);
  const int notATerminal = ::open("/dev/null", O_RDWR);
  EXPECT_EQ(line::ReadLineRate(notATerminal), std::nullopt);
  ::close(notATerminal);
  ::close(master);
}

}  // namespace
}  // namespace tolvane::serial
