// The recording target's check: device and inode against the files in use.
#include "record/record_target.h"

#include <string_view>

namespace tolvane::record {
namespace {

constexpr std::string_view kTimesSuffix = ".times";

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

std::string RefuseTarget(const std::string& target, const std::vector<InputFile>& inputs) {
  for (const std::string& name : {target, target + std::string(kTimesSuffix)}) {
    if (const InputFile* input = InputNamedBy(name, inputs)) {
      return name + " is " + input->what + (name == input->path ? "" : " (" + input->path + ")");
    }
  }
  return {};
}

}  // namespace tolvane::record
