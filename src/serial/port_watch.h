// Replug: watching for the device of a port that went away, to open it again when it is back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_menu.h"

namespace tolvane::serial {

/// Which device a port item stood for.
struct DeviceIdentity {
  std::string location;         ///< where it opened: "/dev/ttyUSB0", a pseudo-terminal's path
  std::string serialNumber;     ///< the adapter's serial number, or "" where the system gave none
  bool listedBySystem = false;  ///< a port of the system's list, not a path given by the user
};

/// The identity of a Port menu item.
DeviceIdentity IdentityOf(const PortItem& item);

/// Where `device` is now among `ports`: the location of the port with the same serial number,
/// or else of the port at the same location; nothing when it is not listed.
std::optional<std::string> FindDevice(const DeviceIdentity& device,
                                      const std::vector<SystemPort>& ports);

/// Looks, once a second, for the device of a port that went away, and says when it is back.
/// A plain object driven by the caller's clock: `Poll` is called often (every second from a
/// timer) and looks only when a second has passed since its last look. One thread.
///
/// The device is back when the system lists it again (same serial number, or else the same
/// location); a path that the system does not list (a pseudo-terminal or a link to one, given
/// by the user) is back when the path exists again.
class PortWatch {
 public:
  using ListPorts = std::function<std::vector<SystemPort>()>;
  using PathExists = std::function<bool(const std::string& path)>;

  /// Milliseconds between two looks.
  static constexpr std::uint32_t kLookIntervalMs = 1000;
  /// Reopens that may fail in a row (a device listed before its permissions are set) before
  /// the watch gives up.
  static constexpr int kMaxFailedReopens = 5;

  PortWatch(ListPorts listPorts, PathExists pathExists);

  /// The open port's device went away at `nowMs`: watch for it (in place of any other).
  void Lost(DeviceIdentity device, std::uint32_t nowMs);
  /// Stop watching: the user chose another port, or an open failed.
  void Forget();
  bool Watching() const { return device_.has_value(); }
  /// The device watched for, if any.
  const std::optional<DeviceIdentity>& Device() const { return device_; }

  /// Where to open the device again when a look at `nowMs` finds it back; nothing while it is
  /// still gone, before the next look is due, and when nothing is watched. The watch goes on
  /// until `Reopened` or `Forget`.
  std::optional<std::string> Poll(std::uint32_t nowMs);
  /// The reopen after the last `Poll` succeeded (the watch ends) or failed (it looks again at
  /// the next second, up to `kMaxFailedReopens` times in a row).
  void Reopened(bool succeeded);

 private:
  ListPorts listPorts_;
  PathExists pathExists_;
  std::optional<DeviceIdentity> device_;
  std::uint32_t lastLookMs_ = 0;
  int failedReopens_ = 0;
};

}  // namespace tolvane::serial
