// The recording target's check: device and inode against the files in use.
#include "record/record_target.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tolvane::record {
namespace {

constexpr std::string_view kTimesSuffix = ".times";

std::optional<std::pair<dev_t, ino_t>> Identity(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

/// Whether two names, one of them or both not there yet, name the same place.
bool SameName(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, error);
  return !error && x == y;
}

}  // namespace

std::vector<std::string> CaptureNames(const std::string& path) {
  const bool isTimes =
      path.size() > kTimesSuffix.size() &&
      path.compare(path.size() - kTimesSuffix.size(), kTimesSuffix.size(), kTimesSuffix) == 0;
  if (isTimes) return {path.substr(0, path.size() - kTimesSuffix.size()), path};
  return {path, path + std::string(kTimesSuffix)};
}

std::vector<InputFile> CaptureInputs(const std::string& path, const std::string& what) {
  std::vector<InputFile> inputs;
  for (const std::string& name : CaptureNames(path)) inputs.push_back(InputNamed(name, what));
  return inputs;
}

std::string RefuseTarget(const std::string& target, const std::vector<GuardedFile>& guarded) {
  for (const std::string& name : {target, target + std::string(kTimesSuffix)}) {
    const auto mine = Identity(name);
    for (const GuardedFile& file : guarded) {
      // The same file, or a name that a file of the capture in use would take (a replay's
      // times file that does not exist yet).
      if (mine ? Identity(file.path) == mine : SameName(name, file.path)) {
        return name + " is " + file.what + (name == file.path ? "" : " (" + file.path + ")");
      }
    }
  }
  return {};
}

}  // namespace tolvane::record
