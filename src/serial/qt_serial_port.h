// The serial port over QSerialPort, and the line settings text shared by every implementation.
#pragma once

#include <QSerialPort>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_port.h"

namespace tolvane::serial {

/// The settings every port starts with.
inline constexpr std::string_view kDefaultSettings = "115200,n,8,1";

/// The line rate (bits per second) in a settings text of the form rate digits then ",n,8,1"
/// ("9600,n,8,1" gives 9600); nothing for any other text or a rate of 0 or above 2^31 - 1.
std::optional<std::int32_t> ParseSettings(std::string_view settings);
/// The settings text for a line rate in bits per second: 9600 gives "9600,n,8,1".
std::string FormatSettings(std::int32_t baudRate);

/// A real serial port: a QSerialPort opened by its system location, raw 8 data bits, no parity,
/// one stop bit, no flow control. Bytes arrive through the read notifier of the thread's event
/// loop, which the caller pumps; `ReadInput` also fetches what the system holds at the time (up
/// to 32 KiB a call).
/// A device that goes away (unplugged, or the master side of a pseudo-terminal closed) closes the
/// port at once: `PortOpen` turns false and `LastError` says why. Needs a QCoreApplication.
class QtSerialPort final : public SerialPort {
 public:
  QtSerialPort();
  ~QtSerialPort() override;
  QtSerialPort(const QtSerialPort&) = delete;
  QtSerialPort& operator=(const QtSerialPort&) = delete;

  bool PortOpen() const override;
  void Close() override;
  bool Open() override;
  void SetPortName(const std::string& name) override;
  std::string PortName() const override;
  bool SetSettings(const std::string& settings) override;
  std::string Settings() const override;
  /// Also returns, once, the bytes that were already received when the device went away.
  std::vector<std::uint8_t> ReadInput() override;
  /// Hands the bytes straight to the system, waiting at most `kWriteWaitMs` for room in the
  /// output buffer. A buffer still full then (nothing drains the line) is a busy line, not a
  /// lost device: the write fails with "the line is busy" and what went out, and the port stays
  /// open. A write error of any other kind is the device gone, and closes the port.
  bool WriteOutput(std::span<const std::uint8_t> bytes) override;
  std::string LastError() const override;
  /// How many bytes of the last WriteOutput the system took: all of them after a write that
  /// succeeded, fewer (perhaps none) after one that met a full output buffer.
  std::size_t LastWriteTaken() const { return lastWriteTaken; }
  /// Read back from the port's terminal settings (tcgetattr).
  std::optional<std::int32_t> LineSpeed() const override;
  bool CallWhenInputArrives(std::function<void()> call) override;

  /// How many errors the QSerialPort has reported since construction, the ignored kinds included.
  /// A diagnostic: a port that keeps failing shows up as a count that keeps growing.
  std::uint64_t DeviceErrorCount() const { return deviceErrorCount; }

  /// The longest a write waits for room in the output buffer, in milliseconds.
  static constexpr int kWriteWaitMs = 50;

 private:
  void OnErrorOccurred(QSerialPort::SerialPortError error);
  /// Takes the arrival call, if any, and makes it.
  void CallOnArrival();
  /// Moves what the QSerialPort has buffered into `pending`.
  void TakeBuffered();
  /// Closes after the device went away, keeping the bytes already received.
  void LoseDevice(const std::string& reason);

  std::string portName;
  std::int32_t baudRate;
  std::string lastError;
  /// Received bytes not yet returned by ReadInput (only those saved when the device went away).
  std::vector<std::uint8_t> pending;
  std::uint64_t deviceErrorCount = 0;
  std::size_t lastWriteTaken = 0;
  /// Guards against closing again from an error reported while closing.
  bool closing = false;
  /// Called once at the next arrival of bytes (CallWhenInputArrives).
  std::function<void()> onArrival;
  /// Declared last so that it goes first, while the members its handler touches still exist.
  QSerialPort port;
};

}  // namespace tolvane::serial
