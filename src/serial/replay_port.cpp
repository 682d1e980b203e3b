// The replay port: bytes of a capture file handed out at the line's pace, times the speed.
#include "serial/replay_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "serial/qt_serial_port.h"  // ParseSettings, FormatSettings

namespace tolvane::serial {
namespace {

/// Bits on the line per byte at n,8,1 (start, eight data, stop) times milliseconds per second.
constexpr std::uint64_t kBitMsPerByte = 10 * 1000;

}  // namespace

ReplayPort::ReplayPort(Clock clock)
    : clock_(std::move(clock)), baudRate_(*ParseSettings(kDefaultSettings)) {}

ReplayPort::~ReplayPort() { Close(); }

void ReplayPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::Closed;
}

bool ReplayPort::Open() {
  Close();
  endReason_.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lastError_ = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    lastError_ = std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(status.st_size);
  position_ = 0;
  credit_ = 0;
  lastRead_ = clock_();
  state_ = State::Playing;
  lastError_.clear();
  return true;
}

bool ReplayPort::SetSettings(const std::string& settings) {
  const std::optional<std::int32_t> rate = ParseSettings(settings);
  if (!rate) return false;
  baudRate_ = *rate;
  return true;
}

std::string ReplayPort::Settings() const { return FormatSettings(baudRate_); }

std::size_t ReplayPort::BytesDue(std::uint32_t now) {
  const std::uint32_t elapsedMs = now - lastRead_;  // wraps with the counter
  lastRead_ = now;
  if (speed_ == kFastest) return kMaxBlockBytes;
  credit_ += std::uint64_t{elapsedMs} * static_cast<std::uint64_t>(baudRate_) *
             static_cast<std::uint64_t>(speed_);
  const std::uint64_t due = credit_ / kBitMsPerByte;
  if (due >= kMaxBlockBytes) {
    credit_ = 0;
    return kMaxBlockBytes;
  }
  credit_ -= due * kBitMsPerByte;
  return static_cast<std::size_t>(due);
}

std::vector<std::uint8_t> ReplayPort::ReadInput() {
  std::vector<std::uint8_t> bytes;
  if (state_ != State::Playing) return bytes;
  const std::uint64_t left = size_ - position_;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BytesDue(clock_()), left)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(position_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file that shrank or a failing disk: what was read is still handed over.
      bytes.resize(got);
      position_ += got;
      End(n == 0 ? kEndOfFile : std::strerror(errno));
      return bytes;
    }
    got += static_cast<std::size_t>(n);
  }
  position_ += got;
  if (position_ >= size_) End(kEndOfFile);
  return bytes;
}

bool ReplayPort::WriteOutput(std::span<const std::uint8_t>) {
  lastError_ = "a replay sends nothing to a module";
  return false;
}

void ReplayPort::Pause() {
  if (state_ == State::Playing) state_ = State::Paused;
}

void ReplayPort::Resume() {
  if (state_ != State::Paused) return;
  lastRead_ = clock_();
  credit_ = 0;
  state_ = State::Playing;
}

void ReplayPort::Seek(std::uint64_t position) {
  if (state_ == State::Closed) return;
  position_ = std::min(position, size_);
  if (state_ == State::Ended) {
    endReason_.clear();
    lastError_.clear();
    lastRead_ = clock_();
    credit_ = 0;
    state_ = State::Playing;
  }
}

void ReplayPort::End(const std::string& reason) {
  state_ = State::Ended;
  endReason_ = reason;
  if (reason != kEndOfFile) lastError_ = reason;
}

}  // namespace tolvane::serial
