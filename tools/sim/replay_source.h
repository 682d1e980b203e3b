// A capture file as the simulator's source: its bytes, in order, as the line takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::simtool {

/// Reads a capture file piece by piece. Owns its file descriptor.
class ReplaySource {
 public:
  ReplaySource() = default;
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;
  ~ReplaySource();

  /// Opens `path`; on failure false and `error` is one line naming it and the reason.
  bool Open(const std::string& path, std::string& error);
  /// Appends up to `most` next bytes to `out`; false on a read error (then `error` says it).
  /// At the end of the file it appends nothing and `AtEnd` holds.
  bool Read(std::size_t most, std::vector<std::uint8_t>& out, std::string& error);
  bool AtEnd() const { return atEnd_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool atEnd_ = false;
};

}  // namespace tolvane::simtool
