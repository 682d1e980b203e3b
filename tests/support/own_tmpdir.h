// TMPDIR pointed at a fresh folder of the test's own while it lives, for code that makes its
// temporary files there; the folder and what is left in it go with it, TMPDIR back as it was.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvane::test {

class OwnTmpDir {
 public:
  OwnTmpDir() {
    std::string name = (std::filesystem::temp_directory_path() / "tolvane-tmpdir-XXXXXX").string();
    if (::mkdtemp(name.data())) folder_ = name;
    const char* before = std::getenv("TMPDIR");
    had_ = before != nullptr;
    if (had_) before_ = before;
    if (!folder_.empty()) ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~OwnTmpDir() {
    had_ ? ::setenv("TMPDIR", before_.c_str(), 1) : ::unsetenv("TMPDIR");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  OwnTmpDir(const OwnTmpDir&) = delete;
  OwnTmpDir& operator=(const OwnTmpDir&) = delete;

  /// The folder; empty where it could not be made (TMPDIR is then left as it was).
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_, before_;
  bool had_ = false;
};

}  // namespace tolvane::test
