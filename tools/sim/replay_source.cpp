// The capture file, read with plain system calls so that every error has its reason.
#include "replay_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::simtool {

ReplaySource::~ReplaySource() {
  if (fd_ >= 0) close(fd_);
}

bool ReplaySource::Open(const std::string& path, std::string& error) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // A folder opens but cannot be read: say so now, before anything is offered.
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot read '" + path + "': " + std::strerror(EISDIR);
    return false;
  }
  path_ = path;
  return true;
}

bool ReplaySource::Read(std::size_t most, std::vector<std::uint8_t>& out, std::string& error) {
  if (atEnd_ || most == 0) return true;
  const std::size_t before = out.size();
  out.resize(before + most);
  ssize_t n;
  do {
    n = read(fd_, out.data() + before, most);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out.resize(before);
    error = "cannot read '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  out.resize(before + static_cast<std::size_t>(n));
  if (n == 0) atEnd_ = true;
  return true;
}

}  // namespace tolvane::simtool
