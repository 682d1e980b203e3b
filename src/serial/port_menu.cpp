// The Port menu's items from the system's port list and the extra paths.
#include "serial/port_menu.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace tolvane::serial {
namespace {

PortItem MakeItem(std::string caption, std::string location, std::string description) {
  PortItem item{std::move(caption), std::move(location), std::move(description), true, {}, false};
  if (IsUnsupportedPortName(item.caption)) {
    item.caption += kUnsupportedSuffix;
    item.enabled = false;
  }
  return item;
}

}  // namespace

bool IsUnsupportedPortName(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  int number = 0;
  for (const char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
    // Saturates: any longer number is above the limit as well.
    number = std::min(number * 10 + (c - '0'), kHighestUsableComNumber + 1);
  }
  return number > kHighestUsableComNumber;
}

std::vector<PortItem> PortMenuItems(const std::vector<SystemPort>& systemPorts,
                                    const std::vector<std::string>& extraPaths) {
  std::vector<PortItem> items;
  for (const SystemPort& port : systemPorts) {
    items.push_back(
        MakeItem(port.name, port.location.empty() ? port.name : port.location, port.description));
    items.back().serialNumber = port.serialNumber;
    items.back().listedBySystem = true;
  }
  if (items.empty())
    items.push_back(PortItem{std::string(kNoPortCaption), "", "", true, {}, false});
  for (const std::string& path : extraPaths) {
    if (!path.empty()) items.push_back(MakeItem(path, path, ""));
  }
  return items;
}

std::vector<SystemPort> AvailableSystemPorts() {
  std::vector<SystemPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    ports.push_back({info.portName().toStdString(), info.description().toStdString(),
                     info.systemLocation().toStdString(), info.serialNumber().toStdString()});
  }
  return ports;
}

}  // namespace tolvane::serial
