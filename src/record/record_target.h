// Which files a recording must never write into: the capture being replayed, its times, the port.
#pragma once

#include <string>
#include <vector>

#include "record/output_file.h"

namespace tolvane::record {

/// The files of a capture named `path` (either NAME or NAME.times): both names.
std::vector<std::string> CaptureNames(const std::string& path);
/// Both files of the capture `path` as inputs in use that no output may replace, each `what`
/// to the user ("the capture being analysed").
std::vector<InputFile> CaptureInputs(const std::string& path, const std::string& what);

/// Why a recording into `target` (the bytes file and the times file beside it) would write into
/// one of `inputs` (see `InputNamedBy`: by device and inode, or by name where a file is not
/// there yet): "<name> is <what> (<input's path>)"; "" when it would not. Unlike an output, a
/// recording may go into a pipe or a device. Opens nothing.
std::string RefuseTarget(const std::string& target, const std::vector<InputFile>& inputs);

}  // namespace tolvane::record
