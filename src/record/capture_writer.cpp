// The capture writer: a bounded queue of byte blocks with their times, emptied into the bytes
// file and the times file by a thread of its own.
#include "record/capture_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "record/capture_format.h"

namespace tolvane::record {
namespace {

std::string Reason(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// How long a poll waits before the writer looks again at the stop and the bounds.
constexpr int kPollMs = 50;

}  // namespace

CaptureWriter::Options::Options()
    : queueLimitBytes(kQueueLimitBytes), queueLimitAge(kQueueLimitAge), stopGrace(kStopGrace) {}

CaptureWriter::CaptureWriter(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  if (!options_.monotonicNs) options_.monotonicNs = SteadyNs;
  if (!OpenFiles()) return;
  startNs_ = options_.monotonicNs();
  running_ = true;
  worker_ = std::thread([this] { Run(); });
}

CaptureWriter::~CaptureWriter() { Stop(); }

std::int64_t CaptureWriter::NowNs() const { return options_.monotonicNs() - startNs_; }

bool CaptureWriter::OpenFiles() {
  const auto refuse = [this](OpenFailure failure, std::string reason) {
    failure_ = failure;
    openError_ = std::move(reason);
    if (fd_ >= 0) ::close(fd_);
    if (timesFd_ >= 0) ::close(timesFd_);
    fd_ = timesFd_ = -1;
    return false;
  };
  // Never blocks: a pipe without a reader fails with ENXIO at once, and is opened later.
  struct stat before {};
  const bool existed = ::stat(path_.c_str(), &before) == 0;
  const bool pipe = existed && S_ISFIFO(before.st_mode);
  const int exclusive = options_.create == Create::Exclusive ? O_EXCL : 0;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | exclusive, 0644);
  if (fd_ < 0 && pipe && errno == ENXIO) {
    waiting_.store(true);  // no reader yet
    return true;
  }
  if (fd_ < 0) {
    return refuse(errno == EEXIST ? OpenFailure::Exists : OpenFailure::System,
                  Reason(path_, errno));
  }
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return refuse(OpenFailure::System, Reason(path_, errno));
  regular_ = S_ISREG(status.st_mode);
  if (!regular_) return true;  // a pipe or a device: the bytes alone
  const bool madeBytes = !existed || exclusive != 0;
  const auto undo = [&] {
    if (madeBytes) ::unlink(path_.c_str());
  };
  if (options_.create == Create::RefuseNonEmpty && status.st_size > 0) {
    return refuse(OpenFailure::Exists, path_ + ": the file exists and holds bytes");
  }

  timesPath_ = TimesNameFor(path_);
  struct stat timesBefore {};
  const bool timesExisted = ::lstat(timesPath_.c_str(), &timesBefore) == 0;
  timesFd_ = ::open(timesPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | exclusive, 0644);
  if (timesFd_ < 0) {
    const int error = errno;
    undo();
    return refuse(error == EEXIST ? OpenFailure::Exists : OpenFailure::System,
                  Reason(timesPath_, error));
  }
  struct stat timesStatus {};
  if (::fstat(timesFd_, &timesStatus) != 0 || !S_ISREG(timesStatus.st_mode)) {
    undo();
    return refuse(OpenFailure::System, timesPath_ + ": not a regular file");
  }
  if (options_.create == Create::RefuseNonEmpty && timesStatus.st_size > 0) {
    undo();
    return refuse(OpenFailure::Exists, timesPath_ + ": the file exists and holds bytes");
  }
  if (::ftruncate(fd_, 0) != 0 || ::ftruncate(timesFd_, 0) != 0) {
    const int error = errno;
    undo();
    if (!timesExisted) ::unlink(timesPath_.c_str());
    return refuse(OpenFailure::System, Reason(path_, error));
  }

  TimesHeader fields;
  fields.lineRate = options_.lineRate;
  fields.wallStartNs = options_.wallStartNs
                           ? *options_.wallStartNs
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  std::uint8_t header[kTimesHeaderSize];
  EncodeTimesHeader(fields, header);
  if (::write(timesFd_, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
    const int error = errno;
    undo();
    if (!timesExisted) ::unlink(timesPath_.c_str());
    return refuse(OpenFailure::System, Reason(timesPath_, error == 0 ? ENOSPC : error));
  }
  return true;
}

void CaptureWriter::Write(std::vector<std::uint8_t> block) {
  if (!running_ || failed_.load() || block.empty()) return;
  const std::int64_t now = std::max(NowNs(), lastTimeNs_);  // never falls
  lastTimeNs_ = now;
  accepted_ += block.size();
  std::string overflow;
  {
    const std::lock_guard lock(mutex_);
    queuedBytes_ += block.size();
    // The time of the oldest block not yet written; `now` when none waits.
    std::int64_t oldest = now;
    if (inHandNs_) {
      oldest = *inHandNs_;
    } else if (!queue_.empty()) {
      oldest = queue_.front().timeNs;
    }
    queue_.push_back({std::move(block), now});
    const bool tooMuch = queuedBytes_ > options_.queueLimitBytes;
    const bool tooOld = now - oldest > options_.queueLimitAge.count();
    const std::string waiting =
        tooMuch || tooOld ? std::to_string(queuedBytes_) + " bytes waiting" : std::string();
    const char* what =
        waiting_.load() ? "no program opened the pipe to read it" : "the writing made no progress";
    if (tooMuch) {
      overflow = path_ + ": " + what + " while " + waiting + " (the most kept is " +
                 std::to_string(options_.queueLimitBytes >> 20) + " MiB)";
    } else if (tooOld) {
      overflow =
          path_ + ": " + what + " for " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(options_.queueLimitAge).count()) +
          " s (" + waiting + ")";
    }
  }
  if (!overflow.empty()) Fail(overflow);
  wake_.notify_one();
}

void CaptureWriter::Stop() {
  if (!running_) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // On the system's clock: a clock given for the times must not stretch the grace.
    giveUpAtNs_.store(SteadyNs() + std::max<std::int64_t>(1, options_.stopGrace.count()));
  }
  wake_.notify_one();
  worker_.join();
  if (fd_ >= 0 && ::close(fd_) != 0 && !failed_.load()) Fail(Reason(path_, errno));
  if (timesFd_ >= 0 && ::close(timesFd_) != 0 && !failed_.load()) {
    Fail(Reason(timesPath_, errno));
  }
  fd_ = timesFd_ = -1;
  running_ = false;
}

std::optional<std::string> CaptureWriter::TakeError() {
  const std::lock_guard lock(mutex_);
  if (error_.empty() || errorTaken_) return std::nullopt;
  errorTaken_ = true;
  return error_;
}

bool CaptureWriter::GiveUpNow() const {
  const std::int64_t at = giveUpAtNs_.load();
  return at != 0 && SteadyNs() >= at;
}

bool CaptureWriter::WaitForReader() {
  while (!failed_.load()) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fd_ = fd;
      waiting_.store(false);
      return true;
    }
    if (errno != ENXIO && errno != EINTR) {
      Fail(Reason(path_, errno));
      return false;
    }
    if (GiveUpNow()) {
      Fail(path_ + ": no program opened the pipe to read it");
      return false;
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(kPollMs));
  }
  return false;
}

void CaptureWriter::Run() {
#ifdef __linux__
  // Named, so that its share of the program's time can be read apart (scripts/measure-record).
  pthread_setname_np(pthread_self(), kThreadName);
#endif
  // A pipe whose reader went away gives EPIPE here, never the signal that would end the program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastSync = Clock::now();
  bool unsynced = false;  // bytes written since the last sync
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [this] { return !queue_.empty() || stopping_ || failed_.load(); };
    if (unsynced) {
      wake_.wait_until(lock, lastSync + kSyncInterval, ready);
    } else {
      wake_.wait(lock, ready);
    }
    if (failed_.load()) break;
    if (fd_ < 0 && !queue_.empty()) {
      lock.unlock();
      const bool opened = WaitForReader();
      lock.lock();
      if (!opened) break;
    }
    // One block at a time: the one in hand counts as waiting until it is written.
    while (!queue_.empty() && !failed_.load()) {
      Block block = std::move(queue_.front());
      queue_.pop_front();
      inHandNs_ = block.timeNs;
      lock.unlock();
      const bool ok = WriteAll(fd_, block.bytes.data(), block.bytes.size(), true);
      if (ok && timesFd_ >= 0) {
        std::uint8_t record[kTimesRecordSize];
        EncodeTimesRecord(written_.load(), block.timeNs, record);
        unsyncedRecords_.insert(unsyncedRecords_.end(), record, record + kTimesRecordSize);
      }
      lock.lock();
      inHandNs_.reset();
      queuedBytes_ -= block.bytes.size();
      if (!ok) break;
      unsynced = true;
      if (Clock::now() - lastSync >= kSyncInterval) break;  // sync on time, also under load
    }
    const bool stop = stopping_ && queue_.empty();
    lock.unlock();
    const Clock::time_point now = Clock::now();
    if (unsynced && !failed_.load() && (stop || now - lastSync >= kSyncInterval)) {
      Sync();
      unsynced = false;
      lastSync = now;
    }
    lock.lock();
    if (failed_.load() || (stopping_ && queue_.empty())) break;
  }
  // A failed writer keeps nothing queued: the memory goes at once.
  queue_.clear();
  queuedBytes_ = 0;
  lock.unlock();
  // The records of bytes already written are kept even after a later error.
  if (!unsyncedRecords_.empty() && timesFd_ >= 0 && !removed_.load()) {
    if (regular_) ::fdatasync(fd_);
    [[maybe_unused]] const bool kept =
        WriteAll(timesFd_, unsyncedRecords_.data(), unsyncedRecords_.size(), false);
    ::fdatasync(timesFd_);
    unsyncedRecords_.clear();
  }
}

bool CaptureWriter::WriteAll(int fd, const std::uint8_t* data, std::size_t size, bool countBytes) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      if (countBytes) written_.fetch_add(static_cast<std::uint64_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) {
      // Take the signal that the write left pending on this thread.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      const timespec none{0, 0};
      ::sigtimedwait(&pipeSignal, nullptr, &none);
      errno = EPIPE;
    }
    if (errno != EAGAIN) {
      Fail(Reason(fd == timesFd_ ? timesPath_ : path_, errno));
      return false;
    }
    // A pipe or device that takes nothing now: wait for room, but not past the stop's grace.
    if (GiveUpNow()) {
      Fail(path_ + ": the reader took nothing for a second at the end; " +
           std::to_string(size - done) + " bytes and the blocks after them were not written");
      return false;
    }
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, kPollMs);
    if (failed_.load()) return false;  // the queue's bounds ended the recording meanwhile
  }
  return true;
}

bool CaptureWriter::Sync() {
  if (!regular_) return true;  // pipes and devices cannot be synced; that is no loss of data
  // A removed file (or folder) still takes writes through the open descriptor, and every one
  // of them would be lost: that ends the recording like any other write error.
  struct stat status {};
  if (::fstat(fd_, &status) == 0 && status.st_nlink == 0) {
    removed_.store(true);
    Fail(Reason(path_, ENOENT) + " (the file or its folder was removed)");
    return false;
  }
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    Fail(Reason(path_, errno));
    return false;
  }
  // Only now may the records name those bytes.
  if (timesFd_ >= 0 && !unsyncedRecords_.empty()) {
    if (!WriteAll(timesFd_, unsyncedRecords_.data(), unsyncedRecords_.size(), false)) {
      return false;
    }
    unsyncedRecords_.clear();
    if (::fdatasync(timesFd_) != 0 && errno != EINVAL && errno != EROFS) {
      Fail(Reason(timesPath_, errno));
      return false;
    }
  }
  return true;
}

void CaptureWriter::Fail(const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    if (!error_.empty()) return;
    error_ = reason;
    failed_.store(true);
  }
  wake_.notify_all();
}

}  // namespace tolvane::record
