// Why a serial port did not open, in terms a user can act on: the device's group, another holder.
#pragma once

#include <optional>
#include <string>

namespace tolvane::serial {

/// What the system says about a port that refused to open.
struct OpenFailureFacts {
  /// The user may not read and write the device file.
  bool accessDenied = false;
  /// The group that owns the device file, by name ("dialout"), or "" when unknown.
  std::string deviceGroup;
  /// Whether this process runs with that group.
  bool processInGroup = false;
  /// Whether the user is a member of that group in the system's group list (a membership
  /// added after this session started counts only after logging in again).
  bool userListedInGroup = false;
  /// Another process that has the device open or holds its lock file: its id and name.
  std::optional<long> holderPid;
  std::string holderName;
  /// A lock file of the port that no running process holds (left by a program that was killed).
  std::string staleLockFile;
};

/// Looks the facts up for the device at `location` ("/dev/ttyUSB0"); Linux only, nothing found
/// elsewhere. Reads only: it never opens the device.
OpenFailureFacts GatherOpenFailureFacts(const std::string& location);

/// The sentences that explain the facts, or "" when they explain nothing:
/// permission denied by a group the user is not in names the group and the usual fix ("add
/// your user to the group dialout, then log in again"); a holder names the process; a stale
/// lock file names the file.
std::string ExplainOpenFailure(const OpenFailureFacts& facts);

}  // namespace tolvane::serial
