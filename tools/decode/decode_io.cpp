// Plain reads and writes on file descriptors, so that every error comes with its errno.
#include "decode_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane::decodetool {

std::optional<std::vector<std::uint8_t>> ReadCapture(const std::string& path, std::string& error) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : "'" + path + "'";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      if (!standardInput) close(fd);
      return std::nullopt;
    }
  }
  if (!standardInput) close(fd);
  return bytes;
}

CaptureInput::CaptureInput(record::CaptureReader& reader) : reader_(reader), block_(kBlockBytes) {}

void CaptureInput::Fill() {
  if (ended_ || at_ < held_) return;
  at_ = held_ = 0;
  const std::size_t n = reader_.Read(readAt_, block_);
  if (n == 0) {
    if (!reader_.Error().empty()) {
      std::fprintf(stderr, "tolvane-decode: %s\n", reader_.Error().c_str());
      std::exit(2);
    }
    ended_ = true;
  }
  held_ = n;
  readAt_ += n;
}

std::size_t CaptureInput::Take(std::vector<std::uint8_t>& out, std::size_t max) {
  out.clear();
  while (out.size() < max) {
    Fill();
    if (at_ == held_) break;
    const std::size_t n = std::min(max - out.size(), held_ - at_);
    out.insert(out.end(), block_.begin() + static_cast<std::ptrdiff_t>(at_),
               block_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
  }
  taken_ += out.size();
  return out.size();
}

bool CaptureInput::AtEnd() {
  Fill();
  return at_ == held_;
}

void Output::Line(std::string_view text) {
  held_ += text;
  held_ += '\n';
  if (held_.size() >= 1 << 16) Flush();
}

void Output::Flush() {
  std::size_t done = 0;
  while (done < held_.size()) {
    const ssize_t n = write(STDOUT_FILENO, held_.data() + done, held_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "tolvane-decode: cannot write to standard output: %s\n",
                   n < 0 ? std::strerror(errno) : "nothing was written");
      std::_Exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  held_.clear();
}

}  // namespace tolvane::decodetool
