// The Linux reasons of a failed open: file permissions and groups, holders in /proc, lock files.
#include "serial/open_failure.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace tolvane::serial {
namespace {

namespace fs = std::filesystem;

bool ProcessHasGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

bool UserListedInGroup(const group& entry) {
  const passwd* user = ::getpwuid(::geteuid());
  if (!user) return false;
  if (user->pw_gid == entry.gr_gid) return true;
  for (char** member = entry.gr_mem; member && *member; ++member) {
    if (std::string_view(*member) == user->pw_name) return true;
  }
  return false;
}

std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool ProcessAlive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

/// A process other than this one with the device open, found through /proc/N/fd (only the
/// processes this user may look into).
std::optional<long> FindHolder(const fs::path& device) {
  std::error_code error;
  const long self = ::getpid();
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (pid == self) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd.path(), linkError);
      if (!linkError && target == device) return pid;
    }
  }
  return std::nullopt;
}

/// The process id on the first line of a lock file, as the serial library writes it.
std::optional<long> LockOwner(const fs::path& lock) {
  std::ifstream file(lock);
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

OpenFailureFacts GatherOpenFailureFacts(const std::string& location) {
  OpenFailureFacts facts;
#ifdef __linux__
  std::error_code error;
  const fs::path device = fs::canonical(location, error);
  if (error) return facts;  // not there: the system's own reason says enough

  struct stat info {};
  if (::stat(device.c_str(), &info) == 0) {
    facts.accessDenied = ::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    if (const group* entry = ::getgrgid(info.st_gid)) {
      facts.deviceGroup = entry->gr_name;
      facts.userListedInGroup = UserListedInGroup(*entry);
    }
    facts.processInGroup = ProcessHasGroup(info.st_gid);
  }

  if (const std::optional<long> holder = FindHolder(device)) {
    facts.holderPid = holder;
    facts.holderName = ProcessName(*holder);
    return facts;
  }
  // The lock file is named after the device's path under /dev, with '/' turned into '_'.
  std::string lockName = device.lexically_relative("/dev").string();
  if (lockName.empty() || lockName.rfind("..", 0) == 0) lockName = device.filename().string();
  for (char& c : lockName) {
    if (c == '/') c = '_';
  }
  for (const char* folder : {"/run/lock", "/var/lock"}) {
    const fs::path lock = fs::path(folder) / ("LCK.." + lockName);
    if (!fs::exists(lock, error)) continue;
    const std::optional<long> owner = LockOwner(lock);
    if (owner && ProcessAlive(*owner) && *owner != ::getpid()) {
      facts.holderPid = owner;
      facts.holderName = ProcessName(*owner);
    } else if (!owner || !ProcessAlive(*owner)) {
      facts.staleLockFile = lock.string();
    }
    break;
  }
#else
  (void)location;
#endif
  return facts;
}

std::string ExplainOpenFailure(const OpenFailureFacts& facts) {
  std::string text;
  const auto add = [&text](const std::string& sentence) {
    if (!text.empty()) text += '\n';
    text += sentence;
  };
  if (facts.accessDenied && !facts.deviceGroup.empty() && !facts.processInGroup) {
    const std::string& g = facts.deviceGroup;
    if (facts.userListedInGroup) {
      add("The device belongs to the group " + g +
          "; your user is in it, but this session started before it was added: log in again.");
    } else {
      add("The device belongs to the group " + g + ", which your user is not in: add your user " +
          "to the group " + g + ", then log in again.");
    }
  }
  if (facts.holderPid) {
    std::string who = "process " + std::to_string(*facts.holderPid);
    if (!facts.holderName.empty()) who = facts.holderName + " (" + who + ")";
    add("Another program holds the port: " + who + ". Close it, then choose the port again.");
  } else if (!facts.staleLockFile.empty()) {
    add("The lock file " + facts.staleLockFile +
        " was left behind by a program that has ended; remove it, then choose the port again.");
  }
  return text;
}

}  // namespace tolvane::serial
