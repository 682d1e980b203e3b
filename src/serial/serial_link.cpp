// The serial link's commands, each step guarded, with the reasons of what failed.
#include "serial/serial_link.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "serial/qt_serial_port.h"

namespace tolvane::serial {
namespace {

constexpr const char* kNoPortReason =
    "No serial port was found. Connect the module, then start the program again, or give the "
    "port's path on the command line.";
constexpr const char* kNotAPortReason =
    "This item names no port: choose one of the ports listed below it.";

/// "<where>: <what the system said>", with a stand-in when it said nothing; no prefix when
/// `where` is empty.
std::string Describe(const std::string& where, const std::string& error, const char* fallback) {
  const std::string what = error.empty() ? std::string(fallback) : error;
  return where.empty() ? what : where + ": " + what;
}

}  // namespace

SerialLink::SerialLink(SerialPort& port, std::vector<PortItem> items,
                       std::function<void()> onPortChange)
    : port_(port), items_(std::move(items)), onPortChange_(std::move(onPortChange)) {}

LinkResult SerialLink::ChoosePort(std::size_t index) {
  failures_.clear();
  where_ = index < items_.size() ? items_[index].location : "";
  Step([this](std::string&) {
    CloseIfOpen();
    return true;
  });
  bool named = false;
  Step([&](std::string& why) {
    if (index >= items_.size() || items_[index].location.empty()) {
      const bool portsListed = std::any_of(items_.begin(), items_.end(), [](const PortItem& item) {
        return !item.location.empty() && item.enabled;
      });
      why = portsListed ? kNotAPortReason : kNoPortReason;
      return false;
    }
    const PortItem& item = items_[index];
    if (!item.enabled) {
      why = item.caption + ": this port cannot be used";
      return false;
    }
    port_.SetPortName(item.location);
    named = true;
    return true;
  });
  checked_.reset();
  Step([this](std::string&) {
    NotePortChange();
    return true;
  });
  // Without a port named by this click there is nothing to open: the port last held is not
  // the user's choice.
  if (named) {
    Step([&](std::string& why) {
      if (port_.Open()) return true;
      why = Describe(items_[index].location, port_.LastError(), "the port did not open");
      return false;
    });
    if (failures_.empty()) CheckLineSpeed(items_[index].location);
  }
  if (failures_.empty()) {
    checked_ = index;
    return {};
  }
  return Fail();
}

LinkResult SerialLink::ChooseRate(std::size_t index) {
  if (!checked_ || index >= kBaudRates.size()) return {LinkResult::Outcome::NothingToDo, ""};
  failures_.clear();
  const std::string where = items_[*checked_].location;
  where_ = where;
  const std::string previous = port_.Settings();
  const std::string settings = std::string(kBaudRates[index]) + ",n,8,1";
  Step([this](std::string&) {
    CloseIfOpen();
    return true;
  });
  Step([&](std::string& why) {
    if (port_.SetSettings(settings)) return true;
    why = where + ": the line settings " + settings + " were refused";
    return false;
  });
  Step([this](std::string&) {
    NotePortChange();
    return true;
  });
  Step([&](std::string& why) {
    if (port_.Open()) return true;
    why = Describe(where + " at " + settings, port_.LastError(), "the port did not open");
    return false;
  });
  if (failures_.empty()) CheckLineSpeed(where);
  if (failures_.empty()) {
    rateIndex_ = index;
    return {};
  }
  LinkResult result = Fail();
  // The rate check mark still shows the settings the component holds.
  try {
    port_.SetSettings(previous);
  } catch (...) {
  }
  return result;
}

LinkResult SerialLink::WriteCommand(const std::array<std::uint8_t, 4>& command) {
  if (!port_.PortOpen()) return {LinkResult::Outcome::NothingToDo, ""};
  failures_.clear();
  where_ = port_.PortName();
  Step([&](std::string& why) {
    if (port_.WriteOutput(command)) return true;
    why = Describe(port_.PortName(), port_.LastError(), "the command was not sent");
    return false;
  });
  if (failures_.empty()) return {};
  return {LinkResult::Outcome::Failed, failures_.front()};
}

bool SerialLink::FollowPortState() {
  if (!checked_ || port_.PortOpen()) return false;
  checked_.reset();
  return true;
}

const std::vector<PortItem>& SerialLink::SetItems(std::vector<PortItem> items) {
  std::optional<PortItem> checkedItem;
  if (checked_ && *checked_ < items_.size()) checkedItem = items_[*checked_];
  items_ = std::move(items);
  checked_.reset();
  if (checkedItem) {
    checked_ = FindItem(checkedItem->location);
    if (!checked_ && port_.PortOpen()) {
      items_.push_back(*checkedItem);
      checked_ = items_.size() - 1;
    }
  }
  return items_;
}

std::optional<std::size_t> SerialLink::FindItem(const std::string& location) const {
  if (location.empty()) return std::nullopt;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].location == location) return i;
  }
  return std::nullopt;
}

bool SerialLink::SetStartRate(std::size_t index) {
  if (index >= kBaudRates.size()) return false;
  if (!port_.SetSettings(std::string(kBaudRates[index]) + ",n,8,1")) return false;
  rateIndex_ = index;
  return true;
}

void SerialLink::CheckLineSpeed(const std::string& where) {
  Step([&](std::string& why) {
    const std::optional<std::int32_t> wanted = ParseSettings(port_.Settings());
    const std::optional<std::int32_t> actual = port_.LineSpeed();
    if (!wanted || !actual || *actual == *wanted) return true;
    why = where + ": the adapter did not take " + std::to_string(*wanted) +
          " baud; the line runs at " + std::to_string(*actual);
    return false;
  });
}

void SerialLink::Step(const std::function<bool(std::string& why)>& step) {
  std::string why;
  bool ok = false;
  try {
    ok = step(why);
  } catch (const std::exception& error) {
    why = Describe(where_, error.what(), "unexpected error");
  } catch (...) {
    why = Describe(where_, "", "unexpected error");
  }
  if (!ok) failures_.push_back(why.empty() ? "unexpected error" : std::move(why));
}

LinkResult SerialLink::Fail() {
  // A failed command leaves no port open: the check mark is the only record of the port in
  // use, and nothing is checked now.
  Step([this](std::string&) {
    CloseIfOpen();
    return true;
  });
  checked_.reset();
  LinkResult result{LinkResult::Outcome::Failed, ""};
  for (const std::string& failure : failures_) {
    if (!result.reason.empty()) result.reason += '\n';
    result.reason += failure;
  }
  return result;
}

void SerialLink::CloseIfOpen() {
  if (port_.PortOpen()) port_.Close();
}

void SerialLink::NotePortChange() {
  if (onPortChange_) onPortChange_();
}

}  // namespace tolvane::serial
