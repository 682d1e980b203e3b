// Which files a recording must never write into: the capture being replayed, its times, the port.
#pragma once

#include <string>
#include <vector>

#include "record/output_file.h"

namespace tolvane::record {

/// A file that a recording may not be written into, and what it is to the user ("the capture
/// being replayed", "the open port").
struct GuardedFile {
  std::string path;
  std::string what;
};

/// The files of a capture named `path` (either NAME or NAME.times): both names.
std::vector<std::string> CaptureNames(const std::string& path);
/// Both files of the capture `path` as inputs in use that no output may replace, each `what`
/// to the user ("the capture being analysed").
std::vector<InputFile> CaptureInputs(const std::string& path, const std::string& what);

/// Why a recording into `target` (the bytes file and the times file beside it) would write into
/// one of `guarded`: "<target> is <what> (<guarded path>)"; "" when it would not. Files are
/// compared by device and inode, so another path to the same file (a link, "..", a second name)
/// is found; a name that does not exist yet is refused where it is the name of a guarded file
/// (the times file a replayed capture does not have). Opens nothing.
std::string RefuseTarget(const std::string& target, const std::vector<GuardedFile>& guarded);

}  // namespace tolvane::record
