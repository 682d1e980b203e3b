// Tests of the in-memory serial port that other parts' tests play the device with.
#include "serial/fake_serial_port.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace tolvane::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FakeSerialPort, FedBytesAreReadOnceAndOnlyWhileOpen) {
  FakeSerialPort port;
  port.SetPortName("/dev/ttyUSB0");
  port.Feed(Bytes{0xA7, 0x51});
  EXPECT_TRUE(port.ReadInput().empty());  // closed: the bytes wait

  ASSERT_TRUE(port.Open());
  port.Feed(Bytes{0x01});
  EXPECT_EQ(port.ReadInput(), (Bytes{0xA7, 0x51, 0x01}));
  EXPECT_TRUE(port.ReadInput().empty());
}

TEST(FakeSerialPort, OpenFailuresOneShotAndPersistent) {
  FakeSerialPort port;
  EXPECT_FALSE(port.Open());  // no port chosen
  EXPECT_NE(port.LastError(), "");

  port.SetPortName("COM3");
  port.FailNextOpen("Permission denied");
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(port.LastError(), "Permission denied");
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(port.LastError(), "");

  port.FailOpens("Device or resource busy");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.LastError(), "Device or resource busy");
  }
  EXPECT_FALSE(port.PortOpen());  // the failed reopen closed the open port
  port.AllowOpens();
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(port.OpenCount(), 2);
}

TEST(FakeSerialPort, CountsOpensAndClosesAndRecordsOpenedSettings) {
  FakeSerialPort port;
  port.SetPortName("/dev/ttyUSB0");
  ASSERT_TRUE(port.SetSettings("9600,n,8,1"));
  ASSERT_TRUE(port.Open());
  port.SetPortName("/dev/ttyUSB1");
  ASSERT_TRUE(port.SetSettings("57600,n,8,1"));
  EXPECT_EQ(port.OpenedPortName(), "/dev/ttyUSB0");
  EXPECT_EQ(port.OpenedSettings(), "9600,n,8,1");
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.OpenedPortName(), "/dev/ttyUSB1");
  EXPECT_EQ(port.OpenedSettings(), "57600,n,8,1");
  port.Close();
  port.Close();
  EXPECT_EQ(port.OpenCount(), 2);
  EXPECT_EQ(port.CloseCount(), 1);
}

TEST(FakeSerialPort, VanishedDeviceClosesAtNextReadAfterItsLastBytes) {
  FakeSerialPort port;
  port.SetPortName("/dev/ttyUSB0");
  ASSERT_TRUE(port.Open());
  port.Feed(Bytes{0x10, 0x20});
  port.Vanish();
  EXPECT_TRUE(port.PortOpen());
  EXPECT_EQ(port.ReadInput(), (Bytes{0x10, 0x20}));
  EXPECT_FALSE(port.PortOpen());
  EXPECT_NE(port.LastError(), "");
  EXPECT_FALSE(port.WriteOutput(Bytes{0x01}));
  EXPECT_EQ(port.CloseCount(), 0);

  ASSERT_TRUE(port.Open());  // plugged back in
  EXPECT_TRUE(port.ReadInput().empty());
  EXPECT_TRUE(port.PortOpen());
}

TEST(FakeSerialPort, WritesAreRecordedPerCallAndRefusedWhileClosed) {
  FakeSerialPort port;
  EXPECT_FALSE(port.WriteOutput(Bytes{0xD6}));
  EXPECT_NE(port.LastError(), "");
  port.SetPortName("/dev/ttyUSB0");
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.WriteOutput(Bytes{0xD6, 0x6D}));
  EXPECT_TRUE(port.WriteOutput(Bytes{0x10, 0x10}));
  EXPECT_EQ(port.LastError(), "");
  EXPECT_EQ(port.Writes(), (std::vector<Bytes>{{0xD6, 0x6D}, {0x10, 0x10}}));
  EXPECT_EQ(port.Written(), (Bytes{0xD6, 0x6D, 0x10, 0x10}));
  port.ClearWritten();
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace
}  // namespace tolvane::serial
