// An in-memory serial port for the tests of the parts that use one.
#include "serial/fake_serial_port.h"

#include "serial/qt_serial_port.h"

namespace tolvane::serial {

void FakeSerialPort::Close() {
  if (!open) return;
  open = false;
  ++closeCount;
}

bool FakeSerialPort::Open() {
  open = false;
  vanishing = false;
  std::optional<std::string> failure = openFailure;
  if (nextOpenFailure) {
    failure = std::move(nextOpenFailure);
    nextOpenFailure.reset();
  }
  if (!failure && portName.empty()) failure = "No port name";
  if (failure) {
    lastError = *failure;
    return false;
  }
  open = true;
  ++openCount;
  openedSettings = settings;
  openedPortName = portName;
  lastError.clear();
  return true;
}

bool FakeSerialPort::SetSettings(const std::string& text) {
  const std::optional<std::int32_t> rate = ParseSettings(text);
  if (!rate) return false;
  settings = FormatSettings(*rate);
  return true;
}

std::optional<std::int32_t> FakeSerialPort::LineSpeed() const {
  if (!open) return std::nullopt;
  if (forcedSpeed) return forcedSpeed;
  return ParseSettings(openedSettings);
}

std::vector<std::uint8_t> FakeSerialPort::ReadInput() {
  if (!open) return {};
  std::vector<std::uint8_t> bytes;
  bytes.swap(incoming);
  if (vanishing) {
    open = false;
    vanishing = false;
    lastError = kVanishedReason;
  }
  return bytes;
}

bool FakeSerialPort::WriteOutput(std::span<const std::uint8_t> bytes) {
  if (!open) {
    lastError = "The port is not open";
    return false;
  }
  writes.emplace_back(bytes.begin(), bytes.end());
  lastError.clear();
  return true;
}

void FakeSerialPort::Feed(std::span<const std::uint8_t> bytes) {
  incoming.insert(incoming.end(), bytes.begin(), bytes.end());
}

void FakeSerialPort::FailNextOpen(const std::string& reason) { nextOpenFailure = reason; }

void FakeSerialPort::FailOpens(const std::string& reason) { openFailure = reason; }

void FakeSerialPort::AllowOpens() { openFailure.reset(); }

void FakeSerialPort::Vanish() { vanishing = open; }

std::vector<std::uint8_t> FakeSerialPort::Written() const {
  std::vector<std::uint8_t> all;
  for (const auto& write : writes) all.insert(all.end(), write.begin(), write.end());
  return all;
}

}  // namespace tolvane::serial
