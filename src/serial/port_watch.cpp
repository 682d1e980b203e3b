// Replug: finding a device that went away in the port list or on its path.
#include "serial/port_watch.h"

#include <utility>

namespace tolvane::serial {

DeviceIdentity IdentityOf(const PortItem& item) {
  return {item.location, item.serialNumber, item.listedBySystem};
}

std::optional<std::string> FindDevice(const DeviceIdentity& device,
                                      const std::vector<SystemPort>& ports) {
  const auto locationOf = [](const SystemPort& port) {
    return port.location.empty() ? port.name : port.location;
  };
  if (!device.serialNumber.empty()) {
    for (const SystemPort& port : ports) {
      if (port.serialNumber == device.serialNumber) return locationOf(port);
    }
  }
  for (const SystemPort& port : ports) {
    if (locationOf(port) != device.location) continue;
    // Another adapter in the same socket is not the device that went away.
    if (!device.serialNumber.empty() && !port.serialNumber.empty()) continue;
    return device.location;
  }
  return std::nullopt;
}

PortWatch::PortWatch(ListPorts listPorts, PathExists pathExists)
    : listPorts_(std::move(listPorts)), pathExists_(std::move(pathExists)) {}

void PortWatch::Lost(DeviceIdentity device, std::uint32_t nowMs) {
  device_ = std::move(device);
  lastLookMs_ = nowMs;
  failedReopens_ = 0;
}

void PortWatch::Forget() {
  device_.reset();
  failedReopens_ = 0;
}

std::optional<std::string> PortWatch::Poll(std::uint32_t nowMs) {
  if (!device_) return std::nullopt;
  // Unsigned difference: right across the wrap of the 32-bit millisecond counter.
  if (nowMs - lastLookMs_ < kLookIntervalMs) return std::nullopt;
  lastLookMs_ = nowMs;
  if (device_->listedBySystem) {
    std::vector<SystemPort> ports;
    if (listPorts_) ports = listPorts_();
    return FindDevice(*device_, ports);
  }
  if (pathExists_ && pathExists_(device_->location)) return device_->location;
  return std::nullopt;
}

void PortWatch::Reopened(bool succeeded) {
  if (!device_) return;
  if (succeeded || ++failedReopens_ >= kMaxFailedReopens) Forget();
}

}  // namespace tolvane::serial
