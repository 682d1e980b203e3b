// The serial port over QSerialPort: opening, polled reads, writes, and a device going away.
#include "serial/qt_serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include "line/line_rate.h"
#include "serial/open_failure.h"

namespace tolvane::serial {
namespace {

constexpr std::string_view kLineFormat = ",n,8,1";
constexpr const char* kDisconnected = "The device was disconnected";

/// The poll() events of the open port's descriptor right now, without waiting; 0 for none.
short PollNow(QSerialPort& port) {
  pollfd pfd{port.handle(), POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return 0;
  return pfd.revents;
}

/// The count with a comma between thousands: 1667 gives "1,667".
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string ErrorText(const QSerialPort& port, const char* fallback) {
  std::string text = port.errorString().toStdString();
  return text.empty() ? fallback : text;
}

}  // namespace

std::optional<std::int32_t> ParseSettings(std::string_view settings) {
  const std::size_t comma = settings.find(',');
  if (comma == 0 || comma == std::string_view::npos) return std::nullopt;
  if (settings.substr(comma) != kLineFormat) return std::nullopt;
  const std::string_view digits = settings.substr(0, comma);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t rate = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rate);
  if (ec != std::errc() || end != digits.data() + digits.size() || rate <= 0) return std::nullopt;
  return rate;
}

std::string FormatSettings(std::int32_t baudRate) {
  return std::to_string(baudRate) + std::string(kLineFormat);
}

QtSerialPort::QtSerialPort() : baudRate(*ParseSettings(kDefaultSettings)) {
  QObject::connect(&port, &QSerialPort::errorOccurred, &port,
                   [this](QSerialPort::SerialPortError error) { OnErrorOccurred(error); });
  QObject::connect(&port, &QSerialPort::readyRead, &port, [this] { CallOnArrival(); });
}

QtSerialPort::~QtSerialPort() {
  QObject::disconnect(&port, nullptr, nullptr, nullptr);
  if (port.isOpen()) port.close();
}

bool QtSerialPort::PortOpen() const { return port.isOpen(); }

void QtSerialPort::Close() {
  pending.clear();
  onArrival = nullptr;
  if (!port.isOpen()) return;
  closing = true;
  port.close();
  closing = false;
}

bool QtSerialPort::Open() {
  Close();
  if (portName.empty()) {
    lastError = "No port name";
    return false;
  }
  port.setPortName(QString::fromStdString(portName));
  port.setBaudRate(baudRate);
  port.setDataBits(QSerialPort::Data8);
  port.setParity(QSerialPort::NoParity);
  port.setStopBits(QSerialPort::OneStop);
  port.setFlowControl(QSerialPort::NoFlowControl);
  if (!port.open(QIODevice::ReadWrite)) {
    lastError = ErrorText(port, "Cannot open the port");
    // Permission denied and a port held elsewhere both come as a permission error: say which.
    if (port.error() == QSerialPort::PermissionError) {
      const std::string why = ExplainOpenFailure(GatherOpenFailureFacts(portName));
      if (!why.empty()) lastError += "\n" + why;
    }
    if (port.isOpen()) Close();
    return false;
  }
  lastError.clear();
  return true;
}

void QtSerialPort::SetPortName(const std::string& name) { portName = name; }

std::string QtSerialPort::PortName() const { return portName; }

bool QtSerialPort::SetSettings(const std::string& settings) {
  const std::optional<std::int32_t> rate = ParseSettings(settings);
  if (!rate) return false;
  baudRate = *rate;
  return true;
}

std::string QtSerialPort::Settings() const { return FormatSettings(baudRate); }

bool QtSerialPort::CallWhenInputArrives(std::function<void()> call) {
  onArrival = nullptr;
  if (!call || !port.isOpen()) return false;
  onArrival = std::move(call);
  // Bytes that wait already raise no new notice: the call comes at the loop's next pass.
  if (port.bytesAvailable() > 0 || (PollNow(port) & POLLIN)) {
    QTimer::singleShot(0, &port, [this] { CallOnArrival(); });
  }
  return true;
}

void QtSerialPort::CallOnArrival() {
  if (!onArrival) return;
  const std::function<void()> call = std::exchange(onArrival, nullptr);
  call();
}

std::vector<std::uint8_t> QtSerialPort::ReadInput() {
  short events = 0;
  if (port.isOpen()) {
    events = PollNow(port);
    // Fetch what the system holds now rather than waiting for the next pass of the event loop.
    // The poll above makes this return at once; a read error here closes the port.
    if (events & POLLIN) port.waitForReadyRead(0);
    TakeBuffered();
  }
  std::vector<std::uint8_t> bytes;
  bytes.swap(pending);
  // Some Qt versions report nothing when the other end hangs up: a hang-up with nothing left to
  // read is the end of the device.
  if (port.isOpen() && bytes.empty() && (events & (POLLHUP | POLLERR | POLLNVAL))) {
    LoseDevice(kDisconnected);
  }
  return bytes;
}

bool QtSerialPort::WriteOutput(std::span<const std::uint8_t> bytes) {
  lastWriteTaken = 0;
  if (!port.isOpen()) {
    lastError = "The port is not open";
    return false;
  }
  // Straight to the descriptor (which Qt opens non-blocking) rather than through QSerialPort's
  // buffer: only so does the count of what the system took stay exact, and a full buffer
  // (EAGAIN) stay apart from a device that is gone.
  const int fd = port.handle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        lastWriteTaken = done;
        LoseDevice(kDisconnected);
        return false;
      }
      continue;
    }
    // Any other failure (EIO, ENXIO, ...) is the device gone.
    lastWriteTaken = done;
    LoseDevice(n < 0 ? std::strerror(errno) : kDisconnected);
    return false;
  }
  lastWriteTaken = done;
  if (done < bytes.size()) {
    lastError = "the line is busy: its output buffer stayed full for " +
                std::to_string(kWriteWaitMs) + " ms";
    if (done > 0) {
      lastError += "; " + Grouped(done) + " of " + Grouped(bytes.size()) +
                   " bytes went out, the rest was not sent";
    }
    return false;
  }
  lastError.clear();
  return true;
}

std::string QtSerialPort::LastError() const { return lastError; }

std::optional<std::int32_t> QtSerialPort::LineSpeed() const {
  if (!port.isOpen()) return std::nullopt;
  const std::optional<unsigned long> rate = line::ReadLineRate(port.handle());
  if (!rate) return std::nullopt;
  return static_cast<std::int32_t>(*rate);
}

void QtSerialPort::OnErrorOccurred(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError) return;
  ++deviceErrorCount;
  switch (error) {
    case QSerialPort::ReadError:
      // A read that returns nothing: the other end hung up. Qt 6.4 keeps the port open and fails
      // again on every pass of the event loop, about a million times a second: stop it here.
      // Its text comes from a stale errno, so it is not worth showing.
      if (port.isOpen() && !closing) LoseDevice(kDisconnected);
      break;
    case QSerialPort::ResourceError:
      // Qt reports a full output buffer (EAGAIN) as this error too: only a descriptor that
      // has hung up or failed is a device gone.
      if (port.isOpen() && !closing && (PollNow(port) & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        LoseDevice(ErrorText(port, kDisconnected));
      }
      break;
    default:
      // Modem lines on a pseudo-terminal (unsupported), timeouts of the zero-length waits, and
      // open failures, which Open reports itself.
      break;
  }
}

void QtSerialPort::TakeBuffered() {
  if (!port.isOpen() || port.bytesAvailable() <= 0) return;
  const QByteArray data = port.readAll();
  pending.insert(pending.end(), data.begin(), data.end());
}

void QtSerialPort::LoseDevice(const std::string& reason) {
  TakeBuffered();
  lastError = reason;
  // Restoring the line settings on the way out fails on a device that is gone, and reports an
  // error from inside close().
  closing = true;
  port.close();
  closing = false;
}

}  // namespace tolvane::serial
