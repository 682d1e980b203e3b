// Tests of QtSerialPort with a real QSerialPort on pseudo-terminal pairs.
#include "serial/qt_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "serial/fake_serial_port.h"

namespace tolvane::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "qt_serial_port_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

/// Runs `done` after each pass of the event loop until it holds; at most `passes` passes with a
/// short sleep between them. Returns whether it held.
bool PumpUntil(const std::function<bool()>& done, int passes = 400) {
  for (int i = 0; i < passes; ++i) {
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

/// A pseudo-terminal pair: the test plays the device on the master; the port opens the slave by
/// its path. A slave descriptor stays open (never read) so that the test can see whether the
/// port has taken the bytes out of the terminal.
class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    slavePath = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave >= 0) ::close(slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master >= 0 && !slavePath.empty(); }
  const std::string& SlavePath() const { return slavePath; }
  int Master() const { return master; }

  /// Writes all of `bytes` to the master; false if the terminal will not take them.
  bool WriteToMaster(const Bytes& bytes) {
    std::size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return done == bytes.size();
  }

  /// Whatever the master can read now, without waiting.
  Bytes ReadFromMaster() {
    Bytes bytes;
    std::uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(master, chunk, sizeof chunk)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
  }

  /// True while bytes written to the master wait in the terminal for the slave side to read.
  bool SlaveHasInput() const {
    pollfd pfd{slave, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
  }

  /// Waits, without pumping events, until the master's bytes have reached the slave side; then
  /// pumps until the port's read notifier has taken them all out of the terminal.
  bool PortTookInput() const {
    for (int i = 0; i < 400 && !SlaveHasInput(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return SlaveHasInput() && PumpUntil([this] { return !SlaveHasInput(); });
  }

  /// The device goes away.
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }

 private:
  int master = -1;
  int slave = -1;
  std::string slavePath;
};

class QtSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(pty.Ok());
    port.SetPortName(pty.SlavePath());
  }

  void OpenPort() {
    ASSERT_TRUE(port.Open()) << port.LastError();
    ASSERT_TRUE(port.PortOpen());
  }

  /// Pumps and reads until `count` bytes have arrived in all (or the wait runs out).
  Bytes ReadAtLeast(std::size_t count) {
    Bytes all;
    PumpUntil([&] {
      Bytes bytes = port.ReadInput();
      all.insert(all.end(), bytes.begin(), bytes.end());
      return all.size() >= count;
    });
    return all;
  }

  PtyPair pty;
  QtSerialPort port;
};

Bytes AllByteValues() {
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Both implementations take the same settings texts, and a rejected text leaves the old one.
TEST(SerialPortSettings, AcceptsRateWithN81AndRejectsAnythingElse) {
  EnsureApplication();
  struct Case {
    const char* text;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"9600,n,8,1", "9600,n,8,1"},
      {"921600,n,8,1", "921600,n,8,1"},
      {"2147483647,n,8,1", "2147483647,n,8,1"},
      {"", "115200,n,8,1"},
      {"junk", "115200,n,8,1"},
      {"9600", "115200,n,8,1"},
      {",n,8,1", "115200,n,8,1"},
      {"0,n,8,1", "115200,n,8,1"},
      {"-9600,n,8,1", "115200,n,8,1"},
      {"+9600,n,8,1", "115200,n,8,1"},
      {"96x0,n,8,1", "115200,n,8,1"},
      {"2147483648,n,8,1", "115200,n,8,1"},
      {"9600,e,8,1", "115200,n,8,1"},
      {"9600,n,7,1", "115200,n,8,1"},
      {"9600,n,8,2", "115200,n,8,1"},
      {"9600,n,8,1,", "115200,n,8,1"},
      {" 9600,n,8,1", "115200,n,8,1"},
      {"9600,n,8,1 ", "115200,n,8,1"},
      {"9600;n;8;1", "115200,n,8,1"},
  };
  for (const Case& c : cases) {
    QtSerialPort real;
    FakeSerialPort fake;
    for (SerialPort* port : std::vector<SerialPort*>{&real, &fake}) {
      ASSERT_EQ(port->Settings(), "115200,n,8,1");
      const bool valid = std::string(c.text) == c.after;
      EXPECT_EQ(port->SetSettings(c.text), valid) << '"' << c.text << '"';
      EXPECT_EQ(port->Settings(), c.after) << '"' << c.text << '"';
    }
  }
}

// The line is set up at open, raw and 8-n-1 at the chosen rate; a change applies at the next open.
TEST_F(QtSerialPortTest, SettingsTakeEffectAtOpen) {
  ASSERT_TRUE(port.SetSettings("9600,n,8,1"));
  OpenPort();
  termios line{};
  // Terminal settings asked of the master are those of the slave.
  ASSERT_EQ(::tcgetattr(pty.Master(), &line), 0);
  EXPECT_EQ(::cfgetispeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | ICRNL | ISTRIP), 0u);

  ASSERT_TRUE(port.SetSettings("57600,n,8,1"));
  ASSERT_EQ(::tcgetattr(pty.Master(), &line), 0);
  EXPECT_EQ(::cfgetispeed(&line), B9600);
  OpenPort();  // opening again reopens with the new rate
  ASSERT_EQ(::tcgetattr(pty.Master(), &line), 0);
  EXPECT_EQ(::cfgetispeed(&line), B57600);
}

// Every byte value, and a long stream written in uneven pieces between reads, arrives once each,
// unchanged and in order.
TEST_F(QtSerialPortTest, DeliversEveryByteOnceUnchangedAcrossReads) {
  OpenPort();
  Bytes sent = AllByteValues();
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) sent.push_back(static_cast<std::uint8_t>(random()));

  Bytes received;
  int readsWithBytes = 0;
  const auto readOnce = [&] {
    QCoreApplication::processEvents();
    const Bytes bytes = port.ReadInput();
    if (!bytes.empty()) ++readsWithBytes;
    received.insert(received.end(), bytes.begin(), bytes.end());
  };
  std::size_t offset = 0;
  for (std::size_t piece = 1; offset < sent.size(); piece = piece * 3 % 5003 + 1) {
    const std::size_t n = std::min(piece, sent.size() - offset);
    ASSERT_TRUE(pty.WriteToMaster(Bytes(sent.begin() + offset, sent.begin() + offset + n)));
    offset += n;
    readOnce();
  }
  PumpUntil([&] {
    readOnce();
    return received.size() >= sent.size();
  });
  // A little longer, for any duplicate to show.
  for (int i = 0; i < 20; ++i) readOnce();

  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  EXPECT_GT(readsWithBytes, 1);
  EXPECT_TRUE(port.PortOpen());
}

TEST_F(QtSerialPortTest, ReadWithNothingNewIsEmpty) {
  OpenPort();
  const Bytes sent = {0xA7, 0x00, 0x0D, 0x0A};
  ASSERT_TRUE(pty.WriteToMaster(sent));
  EXPECT_EQ(ReadAtLeast(sent.size()), sent);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(port.ReadInput().empty());
  EXPECT_TRUE(port.ReadInput().empty());
  EXPECT_TRUE(port.PortOpen());
}

// A caller that does not pump the event loop still gets what the terminal holds.
TEST_F(QtSerialPortTest, ReadFetchesPendingBytesWithoutEventPumping) {
  OpenPort();
  const Bytes sent = AllByteValues();
  ASSERT_TRUE(pty.WriteToMaster(sent));
  Bytes received;
  for (int i = 0; i < 400 && received.size() < sent.size(); ++i) {
    const Bytes bytes = port.ReadInput();
    received.insert(received.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(received, sent);
}

TEST_F(QtSerialPortTest, WrittenBytesArriveUnchangedWithoutEventPumping) {
  OpenPort();
  const std::vector<Bytes> writes = {{0xD6, 0x6D, 0x10, 0x10},
                                     {0x0A, 0x0D, 0x00, 0xFF, 0x11, 0x13, 0x03}};
  Bytes expected;
  for (const Bytes& bytes : writes) {
    EXPECT_TRUE(port.WriteOutput(bytes)) << port.LastError();
    EXPECT_EQ(port.LastError(), "");
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  Bytes received;
  for (int i = 0; i < 400 && received.size() < expected.size(); ++i) {
    const Bytes bytes = pty.ReadFromMaster();
    received.insert(received.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(received, expected);
}

TEST_F(QtSerialPortTest, ClosedPortReadsNothingAndRefusesWrites) {
  const Bytes command = {0xD6, 0x6D, 0x10, 0x10};
  EXPECT_FALSE(port.PortOpen());
  EXPECT_FALSE(port.WriteOutput(command));
  EXPECT_NE(port.LastError(), "");

  OpenPort();
  ASSERT_TRUE(pty.WriteToMaster(command));
  ASSERT_TRUE(pty.PortTookInput());
  port.Close();
  port.Close();  // closing again is harmless
  EXPECT_FALSE(port.PortOpen());
  EXPECT_TRUE(port.ReadInput().empty());
  EXPECT_FALSE(port.WriteOutput(command));
  EXPECT_TRUE(pty.ReadFromMaster().empty());
}

// A port that cannot be opened stays closed with the system's reason, and does not stop the
// next open of a good port.
TEST_F(QtSerialPortTest, FailedOpenStaysClosedWithReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = dir.filePath("not-a-terminal").toStdString();
  ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

  struct Case {
    const char* what;
    std::string path;
    bool needsNonRoot;
  };
  const std::vector<Case> cases = {
      {"missing", dir.filePath("missing").toStdString(), false},
      {"missing terminal", "/dev/pts/999999", false},
      {"regular file", file, false},
      {"directory", dir.path().toStdString(), false},
      {"no name", "", false},
      {"forbidden", pty.SlavePath(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // permissions do not stop root
    if (c.needsNonRoot) {
      ASSERT_EQ(::chmod(c.path.c_str(), 0), 0);
    }
    QtSerialPort other;
    other.SetPortName(c.path);
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.PortOpen());
    EXPECT_NE(other.LastError(), "");
    EXPECT_TRUE(other.ReadInput().empty());
    if (c.needsNonRoot) {
      ASSERT_EQ(::chmod(c.path.c_str(), 0620), 0);
    }
  }

  port.SetPortName(dir.filePath("missing").toStdString());
  EXPECT_FALSE(port.Open());
  port.SetPortName(pty.SlavePath());
  OpenPort();
  EXPECT_EQ(port.LastError(), "");
}

// A port held by another instance is busy; the holder keeps working, and closing it frees the
// port.
TEST_F(QtSerialPortTest, PortHeldElsewhereIsBusyUntilClosed) {
  OpenPort();
  QtSerialPort second;
  second.SetPortName(pty.SlavePath());
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.PortOpen());
  EXPECT_NE(second.LastError(), "");

  const Bytes sent = {0x01, 0x02, 0x03};
  ASSERT_TRUE(pty.WriteToMaster(sent));
  EXPECT_EQ(ReadAtLeast(sent.size()), sent);
  EXPECT_TRUE(port.PortOpen());

  port.Close();
  EXPECT_TRUE(second.Open()) << second.LastError();
  EXPECT_TRUE(second.PortOpen());
}

// The device goes away mid-stream: the port closes by the end of the next pass of the event loop
// and read, whether or not the caller pumps events in between, and then stays quiet: no stream
// of errors from a port left open on a dead line.
TEST_F(QtSerialPortTest, DeviceGoneClosesPortWithinOneCycleAndStaysQuiet) {
  for (const int passesBeforeRead : {0, 1, 20}) {
    SCOPED_TRACE(testing::Message() << passesBeforeRead << " event passes before the read");
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    QtSerialPort gone;
    gone.SetPortName(device.SlavePath());
    ASSERT_TRUE(gone.Open()) << gone.LastError();

    const Bytes before = {0xA7, 0x51, 0x01, 0x02};
    ASSERT_TRUE(device.WriteToMaster(before));
    Bytes received;
    ASSERT_TRUE(PumpUntil([&] {
      const Bytes bytes = gone.ReadInput();
      received.insert(received.end(), bytes.begin(), bytes.end());
      return received.size() >= before.size();
    }));
    EXPECT_EQ(received, before);

    const std::uint64_t errorsBefore = gone.DeviceErrorCount();
    device.CloseMaster();
    for (int i = 0; i < passesBeforeRead; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One report of the loss, perhaps one more from closing; a port left open fails on every pass.
    EXPECT_LE(gone.DeviceErrorCount() - errorsBefore, 3u);
    EXPECT_TRUE(gone.ReadInput().empty());
    EXPECT_FALSE(gone.PortOpen());
    EXPECT_NE(gone.LastError(), "");

    const std::uint64_t errorsAtClose = gone.DeviceErrorCount();
    for (int i = 0; i < 40; ++i) {
      QCoreApplication::processEvents();
      EXPECT_TRUE(gone.ReadInput().empty());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(gone.DeviceErrorCount(), errorsAtClose);
    EXPECT_FALSE(gone.PortOpen());
    EXPECT_FALSE(gone.WriteOutput(before));
  }
}

// Bytes the port had already taken in when the device went away are still read, once; a port
// opened afterwards starts without them.
TEST_F(QtSerialPortTest, BytesTakenInBeforeDeviceGoneAreReadOnceAndNotAfterReopen) {
  for (const bool reopenFirst : {false, true}) {
    SCOPED_TRACE(reopenFirst ? "reopened before reading" : "read after the loss");
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    QtSerialPort gone;
    gone.SetPortName(device.SlavePath());
    ASSERT_TRUE(gone.Open()) << gone.LastError();
    const Bytes sent = AllByteValues();
    ASSERT_TRUE(device.WriteToMaster(sent));
    ASSERT_TRUE(device.PortTookInput());
    device.CloseMaster();

    Bytes received;
    if (reopenFirst) {
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      gone.SetPortName(pty.SlavePath());
      ASSERT_TRUE(gone.Open()) << gone.LastError();
      const Bytes fresh = {0x42};
      ASSERT_TRUE(pty.WriteToMaster(fresh));
      PumpUntil([&] {
        const Bytes bytes = gone.ReadInput();
        received.insert(received.end(), bytes.begin(), bytes.end());
        return !received.empty();
      });
      EXPECT_EQ(received, fresh);
      continue;
    }
    PumpUntil([&] {
      const Bytes bytes = gone.ReadInput();
      received.insert(received.end(), bytes.begin(), bytes.end());
      return !gone.PortOpen();
    });
    EXPECT_FALSE(gone.PortOpen());
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(gone.ReadInput().empty());
  }
}

// A line whose output buffer is full (nothing reads the other end) is busy, not gone: the write
// fails with that reason, the port stays open, and exactly the bytes it said it took arrive once
// the other end reads again; then writes go through again.
TEST_F(QtSerialPortTest, FullOutputBufferIsBusyNotGone) {
  OpenPort();
  Bytes chunk(4096);
  Bytes accepted;  // what the port says the system took, in order
  bool busy = false;
  for (int i = 0; i < 1000 && !busy; ++i) {
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      chunk[k] = static_cast<std::uint8_t>((accepted.size() + k) * 7 + i);
    }
    busy = !port.WriteOutput(chunk);
    const std::size_t taken = busy ? port.LastWriteTaken() : chunk.size();
    ASSERT_LE(taken, chunk.size());
    accepted.insert(accepted.end(), chunk.begin(), chunk.begin() + taken);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(busy) << "the terminal took 4 MiB without a reader";
  EXPECT_NE(port.LastError().find("the line is busy"), std::string::npos) << port.LastError();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(port.PortOpen());
  EXPECT_TRUE(port.ReadInput().empty());
  EXPECT_TRUE(port.PortOpen());

  Bytes received;
  for (int i = 0; i < 400 && received.size() < accepted.size(); ++i) {
    const Bytes bytes = pty.ReadFromMaster();
    received.insert(received.end(), bytes.begin(), bytes.end());
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Bytes late = pty.ReadFromMaster();
  received.insert(received.end(), late.begin(), late.end());
  EXPECT_EQ(received.size(), accepted.size());
  EXPECT_TRUE(received == accepted);

  const Bytes command = {0xD6, 0x6D, 0x10, 0x10};
  EXPECT_TRUE(port.WriteOutput(command)) << port.LastError();
  EXPECT_EQ(port.LastWriteTaken(), command.size());
  Bytes after;
  for (int i = 0; i < 400 && after.size() < command.size(); ++i) {
    const Bytes bytes = pty.ReadFromMaster();
    after.insert(after.end(), bytes.begin(), bytes.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(after, command);
}

// A write is how a device that has gone away may first show: it fails and closes the port.
TEST_F(QtSerialPortTest, WriteToDeviceGoneFailsAndClosesPort) {
  OpenPort();
  pty.CloseMaster();
  EXPECT_FALSE(port.WriteOutput(Bytes{0xD6, 0x6D, 0x10, 0x10}));
  EXPECT_NE(port.LastError(), "");
  EXPECT_FALSE(port.PortOpen());
}

// The port tells of its next bytes once: when they come, or at the loop's next pass when some
// wait already; a later call or closing the port takes the call back, and a closed port makes none.
TEST(QtSerialPortArrival, CallsOnceWhenBytesComeAndNotAfterItIsTakenBack) {
  EnsureApplication();
  struct Case {
    const char* what;
    bool bytesBefore;  ///< written before the call is asked for
    bool closeBefore;  ///< the port closed between the call and the bytes
    bool replaced;     ///< asked for again with an empty call before the bytes
    int calls;
  };
  const auto pumpFor = [](int passes) { PumpUntil([] { return false; }, passes); };
  for (const Case& c :
       {Case{"bytes come later", false, false, false, 1},
        Case{"bytes wait already", true, false, false, 1},
        Case{"port closed", false, true, false, 0}, Case{"taken back", false, false, true, 0}}) {
    SCOPED_TRACE(c.what);
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    QtSerialPort port;
    EXPECT_FALSE(port.CallWhenInputArrives([] {})) << "no port is open";
    port.SetPortName(device.SlavePath());
    ASSERT_TRUE(port.Open()) << port.LastError();
    const Bytes bytes = AllByteValues();
    if (c.bytesBefore) {
      ASSERT_TRUE(device.WriteToMaster(bytes));
      // In the terminal, not yet taken in by the port: no event has run.
      for (int i = 0; i < 400 && !device.SlaveHasInput(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(device.SlaveHasInput());
    }
    int calls = 0;
    ASSERT_TRUE(port.CallWhenInputArrives([&] { ++calls; }));
    EXPECT_EQ(calls, 0) << "the call comes from the event loop";
    if (c.closeBefore) port.Close();
    if (c.replaced) port.CallWhenInputArrives({});
    if (!c.bytesBefore) {
      pumpFor(6);
      EXPECT_EQ(calls, 0) << "called before any byte came";
      ASSERT_TRUE(device.WriteToMaster(bytes));
    }
    pumpFor(12);
    ASSERT_TRUE(device.WriteToMaster(bytes));  // more bytes make no second call
    pumpFor(12);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace tolvane::serial
