// A reader on a FIFO for the tests of outputs that must refuse it: a wrong open or write of the
// FIFO neither blocks the test nor goes unseen, since a thread takes and counts every byte.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tolvane::testsupport {

class FifoDrain {
 public:
  explicit FifoDrain(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
        if (n <= 0) ::usleep(1000);
      }
    });
  }
  ~FifoDrain() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoDrain(const FifoDrain&) = delete;
  FifoDrain& operator=(const FifoDrain&) = delete;

  bool Ok() const { return fd_ >= 0; }
  /// Bytes written into the FIFO so far (those the thread has taken).
  std::uint64_t Bytes() const { return bytes_.load(); }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

}  // namespace tolvane::testsupport
