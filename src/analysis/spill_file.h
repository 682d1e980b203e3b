// Raw counts kept on disk instead of in memory: an unlinked temporary file, appended to by one
// writer and read back in pieces by any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane::analysis {

class SpillFile {
 public:
  /// A new, empty file in TMPDIR (/tmp when unset), removed from its folder at once: it goes
  /// when the last owner closes it, whatever ends the program. Null with one line in `error`
  /// naming the folder and the system's reason.
  static std::shared_ptr<SpillFile> Create(std::string& error);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  /// Appends `n` counts; `at` gets their place (in counts from the file's start). False with
  /// one line in `error` where they could not all be written (nothing counts as appended).
  bool Append(const std::int16_t* counts, std::size_t n, std::uint64_t& at, std::string& error);
  /// Reads `n` counts from place `at` (appended before) into `out`. False with one line in
  /// `error`. Safe from several threads, and beside `Append`.
  bool Read(std::uint64_t at, std::size_t n, std::int16_t* out, std::string& error) const;

 private:
  explicit SpillFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t end_ = 0;  // in counts
};

}  // namespace tolvane::analysis
