// The serial port component: the operations the receive tick and the menus rely on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::serial {

/// A polled, binary serial port. Starts closed, at "115200,n,8,1", with no port chosen.
/// One thread; the owner keeps it for the life of the program.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  /// True exactly while a port is open.
  virtual bool PortOpen() const = 0;
  /// Closes the port; does nothing when none is open.
  virtual void Close() = 0;
  /// Opens the port named by `SetPortName` with the current settings; a port already open is
  /// closed first. On failure the port stays closed and `LastError` holds the system's reason.
  virtual bool Open() = 0;
  /// The system location of the port for the next open ("/dev/ttyUSB0", "/dev/pts/3", "COM3").
  virtual void SetPortName(const std::string& name) = 0;
  virtual std::string PortName() const = 0;
  /// Line settings text: rate digits then ",n,8,1"; takes effect at the next open. Returns false
  /// (and keeps the old settings) for a text it cannot parse.
  virtual bool SetSettings(const std::string& settings) = 0;
  virtual std::string Settings() const = 0;
  /// Every byte received since the previous read, in order, each once; empty when nothing
  /// arrived. A device that has gone away is closed here; what it sent before it went is still
  /// returned, once, by the next read, even though the port then reads closed.
  virtual std::vector<std::uint8_t> ReadInput() = 0;
  /// Writes `bytes` unchanged in one write. False when no port is open or the write fails.
  virtual bool WriteOutput(std::span<const std::uint8_t> bytes) = 0;
  /// The reason of the last failed open or write, or of the device going away, in the system's
  /// words; empty after a successful open or write.
  virtual std::string LastError() const = 0;
  /// The speed the open line actually runs at (bits per second), read back from the system
  /// after the open: a driver may accept a rate and keep another. Nothing while closed, or
  /// where the platform has no way to tell.
  virtual std::optional<std::int32_t> LineSpeed() const { return std::nullopt; }
  /// Calls `call` once: before returning when bytes wait already on the open port, otherwise
  /// from the thread's event loop when they next arrive. False, and nothing called, where the
  /// port cannot tell when bytes arrive or none is open. A later call, or Close, takes the
  /// earlier one back.
  virtual bool CallWhenInputArrives(std::function<void()> /*call*/) { return false; }
};

/// The line `port` reads, as one key: its location and settings ("/dev/ttyUSB0|115200,n,8,1").
/// Two reads with the same key come from the same line.
inline std::string LineKey(const SerialPort& port) {
  return port.PortName() + "|" + port.Settings();
}

}  // namespace tolvane::serial
