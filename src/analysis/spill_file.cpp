// pwrite and pread on a file with no name.
#include "analysis/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvane::analysis {

std::shared_ptr<SpillFile> SpillFile::Create(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp && *tmp ? tmp : "/tmp";
  std::string name = folder + "/tolvane-counts-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file in '" + folder + "': " + std::strerror(errno);
    return nullptr;
  }
  ::unlink(name.c_str());
  return std::shared_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() { ::close(fd_); }

bool SpillFile::Append(const std::int16_t* counts, std::size_t n, std::uint64_t& at,
                       std::string& error) {
  const auto* bytes = reinterpret_cast<const char*>(counts);
  const std::size_t size = n * sizeof(std::int16_t);
  const auto start = static_cast<off_t>(end_ * sizeof(std::int16_t));
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::pwrite(fd_, bytes + done, size - done, start + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = std::string("cannot write the temporary file of counts: ") +
              (w < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  at = end_;
  end_ += n;
  return true;
}

bool SpillFile::Read(std::uint64_t at, std::size_t n, std::int16_t* out, std::string& error) const {
  auto* bytes = reinterpret_cast<char*>(out);
  const std::size_t size = n * sizeof(std::int16_t);
  const auto start = static_cast<off_t>(at * sizeof(std::int16_t));
  for (std::size_t done = 0; done < size;) {
    const ssize_t r = ::pread(fd_, bytes + done, size - done, start + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = std::string("cannot read back the temporary file of counts: ") +
              (r < 0 ? std::strerror(errno) : "it ends early");
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace tolvane::analysis
