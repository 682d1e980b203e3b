// The recording target's check: device and inode against the files in use.
#include "record/record_target.h"

#include "record/capture_format.h"

namespace tolvane::record {

std::vector<std::string> CaptureNames(const std::string& path) {
  CaptureFileNames names = NamesOfCapture(path);
  return {std::move(names.bytes), std::move(names.times)};
}

std::vector<InputFile> CaptureInputs(const std::string& path, const std::string& what) {
  std::vector<InputFile> inputs;
  for (const std::string& name : CaptureNames(path)) inputs.push_back(InputNamed(name, what));
  return inputs;
}

std::string RefuseTarget(const std::string& target, const std::vector<InputFile>& inputs) {
  for (const std::string& name : {target, TimesNameFor(target)}) {
    if (const InputFile* input = InputNamedBy(name, inputs)) {
      return name + " is " + input->what + (name == input->path ? "" : " (" + input->path + ")");
    }
  }
  return {};
}

}  // namespace tolvane::record
