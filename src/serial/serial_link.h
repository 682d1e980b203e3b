// The serial link's commands: choosing a port, choosing a line rate, the calibration commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_menu.h"
#include "serial/serial_port.h"

namespace tolvane::serial {

/// The thirteen line rates of the BaudRate menu (bits per second), in menu order, and the one
/// in use at start.
inline constexpr std::array<const char*, 13> kBaudRates = {
    "1200",  "2400",   "4800",   "9600",   "19200",  "38400", "56000",
    "57600", "115200", "128000", "256000", "460800", "921600"};
inline constexpr int kStartBaudIndex = 8;

/// The two commands the module takes, each written as these four raw bytes.
inline constexpr std::array<std::uint8_t, 4> kCalibrateImuCommand = {0xD6, 0x6D, 0x10, 0x10};
inline constexpr std::array<std::uint8_t, 4> kCalibrateMagCommand = {0xD6, 0x6D, 0x11, 0x11};

/// How a command of the serial link ended.
struct LinkResult {
  enum class Outcome {
    Done,         ///< every step succeeded
    Failed,       ///< a step failed: the user is to be told, with `reason`
    NothingToDo,  ///< the command does not apply now (no port chosen or open); nothing changed
  };
  Outcome outcome = Outcome::Done;
  /// What went wrong, in the system's words where it gave any, naming the port; "" unless Failed.
  std::string reason;

  bool Failed() const { return outcome == Outcome::Failed; }
};

/// The Port menu's and the BaudRate menu's state and commands, and the calibration commands,
/// over the program's serial port. The Port menu's check mark (`CheckedItem`) is the record of
/// the port in use; the BaudRate menu's (`RateIndex`) shows the rate last applied to an open
/// port. Holds a reference to `port`, which must outlive it. One thread.
class SerialLink {
 public:
  /// `onPortChange` runs in every port or rate change between the close and the open, so that
  /// whatever was kept from the previous line is dropped before the new one is read.
  SerialLink(SerialPort& port, std::vector<PortItem> items,
             std::function<void()> onPortChange = {});

  const std::vector<PortItem>& Items() const { return items_; }
  /// The index of the checked port item; none before the first successful choice, after a
  /// failed one, and after the checked port closed by itself. While an item is checked, its
  /// port is open at the rate `RateIndex` names.
  std::optional<std::size_t> CheckedItem() const { return checked_; }
  /// The index in `kBaudRates` of the checked rate.
  std::size_t RateIndex() const { return rateIndex_; }

  /// The click on port item `index`: closes the port if open, sets the item's port, unchecks
  /// every item, opens the port, and checks the item. Every step is guarded: one that fails is
  /// skipped, the rest still run. An item that names no port (the "NoPort" item, a disabled
  /// one, an index beyond the items) opens nothing. After the open, the line's speed is read
  /// back: a line that runs at another rate than the one set is a failure. On any failure the
  /// port is left closed, nothing is checked, and the result is Failed with the reason.
  LinkResult ChoosePort(std::size_t index);

  /// The click on rate `kBaudRates[index]`. NothingToDo, changing nothing at all, while no
  /// port item is checked. Otherwise closes the port, sets "<rate>,n,8,1", opens it again and
  /// moves the rate check mark. When the port does not open again it stays closed, nothing is
  /// checked, the previous settings and rate check mark are kept, and the result is Failed.
  LinkResult ChooseRate(std::size_t index);

  /// Writes `command` in one raw write. NothingToDo, writing nothing, while no port is open;
  /// Failed when the write fails.
  LinkResult WriteCommand(const std::array<std::uint8_t, 4>& command);

  /// Drops the check mark of a port that has closed by itself (its device went away); true
  /// when the mark was dropped. Call once per tick.
  bool FollowPortState();

  /// Replaces the Port menu's items with a list read again. The checked item keeps its mark on
  /// the new item of the same port (same location); a checked port the new list no longer
  /// holds stays listed, as the last item, while it is open. The result is the new list.
  const std::vector<PortItem>& SetItems(std::vector<PortItem> items);
  /// The index of the item whose location is `location`, if any.
  std::optional<std::size_t> FindItem(const std::string& location) const;
  /// Makes `kBaudRates[index]` the rate of the next open and moves the rate check mark there,
  /// without opening anything (a rate remembered or given at start-up). False, changing
  /// nothing, for an index out of range or settings the port refuses.
  bool SetStartRate(std::size_t index);

 private:
  /// Runs one step; a step that throws or returns false adds its reason and fails the command.
  void Step(const std::function<bool(std::string& why)>& step);
  /// Ends a failed port or rate command: closes the port, unchecks, gathers the reasons.
  LinkResult Fail();
  void CloseIfOpen();
  void NotePortChange();
  /// A step after an open: the line must run at the rate that was set.
  void CheckLineSpeed(const std::string& where);

  SerialPort& port_;
  std::vector<PortItem> items_;
  std::function<void()> onPortChange_;
  std::optional<std::size_t> checked_;
  std::size_t rateIndex_ = kStartBaudIndex;
  /// The failures of the command in progress, and the port it works on.
  std::vector<std::string> failures_;
  std::string where_;
};

}  // namespace tolvane::serial
