// An in-memory serial port for the tests of the parts that use one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace tolvane::serial {

/// A serial port without a device. The test plays the device: it queues the bytes the port
/// receives, makes opens fail, takes the device away, and reads back what was written. Settings
/// follow the same rules as the real port; any non-empty port name opens.
class FakeSerialPort final : public SerialPort {
 public:
  bool PortOpen() const override { return open; }
  void Close() override;
  bool Open() override;
  void SetPortName(const std::string& name) override { portName = name; }
  std::string PortName() const override { return portName; }
  bool SetSettings(const std::string& settings) override;
  std::string Settings() const override { return settings; }
  /// Returns the queued bytes while open; while closed they stay queued. After `Vanish` this
  /// read returns what is queued and closes the port.
  std::vector<std::uint8_t> ReadInput() override;
  bool WriteOutput(std::span<const std::uint8_t> bytes) override;
  std::string LastError() const override { return lastError; }
  /// While open: the rate of the opened settings, or the one given to `ForceLineSpeed`.
  std::optional<std::int32_t> LineSpeed() const override;

  /// The line runs at `bitsPerSecond` after every later open, whatever the settings say (an
  /// adapter that accepts a rate and keeps another); nothing goes back to following them.
  void ForceLineSpeed(std::optional<std::int32_t> bitsPerSecond) { forcedSpeed = bitsPerSecond; }

  /// Queues bytes for the following ReadInput, after those already queued.
  void Feed(std::span<const std::uint8_t> bytes);
  /// The next Open fails with `reason` as its LastError; the one after that succeeds again.
  void FailNextOpen(const std::string& reason);
  /// Every Open fails with `reason` until `AllowOpens`.
  void FailOpens(const std::string& reason);
  void AllowOpens();
  /// The device goes away: the next ReadInput closes the port with a reason in LastError.
  void Vanish();
  /// Every byte written, in order, across all writes.
  std::vector<std::uint8_t> Written() const;
  /// Each successful WriteOutput call's bytes, one entry per call.
  const std::vector<std::vector<std::uint8_t>>& Writes() const { return writes; }
  void ClearWritten() { writes.clear(); }
  /// Successful opens, and calls of Close that closed an open port (a vanished device and the
  /// close that a reopen does are not counted here).
  int OpenCount() const { return openCount; }
  int CloseCount() const { return closeCount; }
  /// The settings and port name of the latest successful open.
  std::string OpenedSettings() const { return openedSettings; }
  std::string OpenedPortName() const { return openedPortName; }

  static constexpr const char* kVanishedReason = "The device went away";

 private:
  bool open = false;
  std::string portName;
  std::string settings = "115200,n,8,1";
  std::string lastError;
  std::vector<std::uint8_t> incoming;
  std::vector<std::vector<std::uint8_t>> writes;
  std::optional<std::string> nextOpenFailure;
  std::optional<std::string> openFailure;
  bool vanishing = false;
  std::optional<std::int32_t> forcedSpeed;
  int openCount = 0;
  int closeCount = 0;
  std::string openedSettings;
  std::string openedPortName;
};

}  // namespace tolvane::serial
