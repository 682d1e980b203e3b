// tolvane-decode's input and output: the whole capture read at once, and standard output
// written with every error seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::decodetool {

/// Every byte of `path`, or of standard input for "-". On failure nothing, and `error` is one
/// line naming the file and the system's reason ("cannot read 'docs': Is a directory").
std::optional<std::vector<std::uint8_t>> ReadCapture(const std::string& path, std::string& error);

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
