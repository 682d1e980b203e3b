// The Port menu's items: the system's serial ports, then extra paths, with the unsupported rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::serial {

/// One serial port as the system lists it.
struct SystemPort {
  std::string name;         ///< as the system names it: "ttyUSB0", "COM3"
  std::string description;  ///< the system's description (a USB adapter's product name), or ""
  std::string location;     ///< where it opens: "/dev/ttyUSB0"; "" opens it by `name`
  std::string serialNumber = {};  ///< the adapter's serial number where the system gives one, or ""
};

/// One item of the Port menu.
struct PortItem {
  std::string caption;      ///< the menu text
  std::string location;     ///< what the port component opens; "" for the "NoPort" item
  std::string description;  ///< for the item's status tip; may be ""
  bool enabled = true;      ///< false for the ports listed as unsupported
  std::string serialNumber =
      {};                       ///< the adapter's serial number, or "" (always "" for extra paths)
  bool listedBySystem = false;  ///< true for the system's ports, false for the extra paths
};

/// The caption of the single item shown when the system lists no port.
inline constexpr std::string_view kNoPortCaption = "NoPort";
/// Appended, without a space, to the caption of a port that cannot be used.
inline constexpr std::string_view kUnsupportedSuffix = "(不支持)";
/// The highest port number of the "COM" + number names that can be used.
inline constexpr int kHighestUsableComNumber = 15;

/// True for a name of the form "COM" followed by decimal digits whose number is above 15
/// ("COM16", "COM20", "COM0016"); false for every other name ("COM15", "ttyUSB0", "COM3a").
bool IsUnsupportedPortName(std::string_view name);

/// The Port menu's items, in order: each of `systemPorts` in the order given, or the single
/// "NoPort" item when there is none, then one item per non-empty path of `extraPaths` (its caption
/// and its location are the path). A name under the unsupported rule gets "(不支持)" and is
/// disabled.
std::vector<PortItem> PortMenuItems(const std::vector<SystemPort>& systemPorts,
                                    const std::vector<std::string>& extraPaths);

/// The serial ports the system lists now (QSerialPortInfo), in the system's order.
std::vector<SystemPort> AvailableSystemPorts();

}  // namespace tolvane::serial
