// The capture file through the capture reader: its bytes, and when each block may go.
#include "replay_source.h"

#include <algorithm>

namespace tolvane::simtool {

bool ReplaySource::Open(const std::string& path, std::string& error) {
  if (!reader_.Open(path)) {
    error = reader_.Error();
    return false;
  }
  path_ = path;
  return true;
}

bool ReplaySource::Read(std::size_t most, std::vector<std::uint8_t>& out, std::string& error,
                        std::int64_t elapsedNs) {
  if (atEnd_ || most == 0) return true;
  // With times: up to the end of the last block whose time has come (the first byte of the
  // first block still to come); every byte once the last block's time has passed.
  std::uint64_t released = std::numeric_limits<std::uint64_t>::max();
  if (reader_.HasTimes() && reader_.BlockCount() > 0 && elapsedNs != kNoTime) {
    released = elapsedNs >= reader_.DurationNs() ? released : reader_.ByteAtTime(elapsedNs + 1);
  }
  if (position_ >= released) return true;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(most, released - position_));
  const std::size_t before = out.size();
  out.resize(before + want);
  const std::size_t n = reader_.Read(position_, std::span<std::uint8_t>(out.data() + before, want));
  out.resize(before + n);
  if (n == 0) {
    // A stop signal while it waited for a FIFO's bytes: not its end.
    if (reader_.Interrupted()) return true;
    if (!reader_.Error().empty()) {
      error = reader_.Error();
      return false;
    }
    atEnd_ = true;
  }
  position_ += n;
  return true;
}

}  // namespace tolvane::simtool
