// tolvane-decode's input and output: the whole capture read at once, and standard output
// written with every error seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/capture_reader.h"

namespace tolvane::decodetool {

/// Every byte of `path`, or of standard input for "-". On failure nothing, and `error` is one
/// line naming the file and the system's reason ("cannot read 'docs': Is a directory").
std::optional<std::vector<std::uint8_t>> ReadCapture(const std::string& path, std::string& error);

/// A capture read in blocks, one block ahead, so that a reader can tell the last bytes: memory
/// stays at one block whatever the capture's size. A read error ends the program: one line on
/// standard error naming the file and the system's reason, exit code 2.
class CaptureInput {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 16;
  explicit CaptureInput(record::CaptureReader& reader);

  /// Moves up to `max` next bytes of the capture into `out` (replacing what it held); returns
  /// how many: fewer only at the end, 0 there.
  std::size_t Take(std::vector<std::uint8_t>& out, std::size_t max);
  /// True when no byte follows those taken.
  bool AtEnd();
  /// Bytes taken so far.
  std::uint64_t Taken() const { return taken_; }

 private:
  void Fill();

  record::CaptureReader& reader_;
  std::vector<std::uint8_t> block_;
  std::size_t at_ = 0, held_ = 0;
  std::uint64_t readAt_ = 0, taken_ = 0;
  bool ended_ = false;
};

/// Standard output in large blocks. The first write error ends the program: one line on
/// standard error with the system's reason, exit code 1.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Flush(); }

  /// `text` and a newline.
  void Line(std::string_view text);
  /// Writes out what is held.
  void Flush();

 private:
  std::string held_;
};

}  // namespace tolvane::decodetool
