// The capture writer: a queue of byte blocks, emptied into the file by a thread of its own.
#include "record/capture_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvane::record {
namespace {

std::string Reason(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

}  // namespace

CaptureWriter::CaptureWriter(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    openError_ = Reason(path_, errno);
    return;
  }
  running_ = true;
  worker_ = std::thread([this] { Run(); });
}

CaptureWriter::~CaptureWriter() { Stop(); }

void CaptureWriter::Write(std::vector<std::uint8_t> block) {
  if (!running_ || failed_.load() || block.empty()) return;
  accepted_ += block.size();
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(block));
  }
  wake_.notify_one();
}

void CaptureWriter::Stop() {
  if (!running_) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
  if (::close(fd_) != 0 && !failed_.load()) Fail(Reason(path_, errno));
  fd_ = -1;
  running_ = false;
}

std::optional<std::string> CaptureWriter::TakeError() {
  const std::lock_guard lock(mutex_);
  if (error_.empty() || errorTaken_) return std::nullopt;
  errorTaken_ = true;
  return error_;
}

void CaptureWriter::Run() {
#ifdef __linux__
  // Named, so that its share of the program's time can be read apart (scripts/measure-record).
  pthread_setname_np(pthread_self(), kThreadName);
#endif
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastSync = Clock::now();
  bool unsynced = false;  // bytes written since the last sync
  std::deque<std::vector<std::uint8_t>> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return !queue_.empty() || stopping_; };
    if (unsynced) {
      wake_.wait_until(lock, lastSync + kSyncInterval, ready);
    } else {
      wake_.wait(lock, ready);
    }
    batch.swap(queue_);
    const bool stop = stopping_;
    lock.unlock();

    for (const std::vector<std::uint8_t>& block : batch) {
      if (failed_.load() || !WriteBlock(block)) break;
      unsynced = true;
    }
    batch.clear();
    const Clock::time_point now = Clock::now();
    if (unsynced && !failed_.load() && (stop || now - lastSync >= kSyncInterval)) {
      Sync();
      unsynced = false;
      lastSync = now;
    }

    lock.lock();
    if (stop && queue_.empty()) return;
  }
}

bool CaptureWriter::WriteBlock(const std::vector<std::uint8_t>& block) {
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(Reason(path_, errno));
      return false;
    }
    done += static_cast<std::size_t>(n);
    written_.fetch_add(static_cast<std::uint64_t>(n));
  }
  return true;
}

bool CaptureWriter::Sync() {
  // A removed file (or folder) still takes writes through the open descriptor, and every one
  // of them would be lost: that ends the recording like any other write error.
  struct stat status {};
  if (::fstat(fd_, &status) == 0 && status.st_nlink == 0) {
    Fail(Reason(path_, ENOENT) + " (the file or its folder was removed)");
    return false;
  }
  // Devices and pipes cannot be synced; that is no loss of data.
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    Fail(Reason(path_, errno));
    return false;
  }
  return true;
}

void CaptureWriter::Fail(const std::string& reason) {
  const std::lock_guard lock(mutex_);
  if (!error_.empty()) return;
  error_ = reason;
  failed_.store(true);
}

}  // namespace tolvane::record
