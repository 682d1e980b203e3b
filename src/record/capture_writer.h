// The capture writer: the bytes read from the line, appended in order to a file, off the tick.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::record {

/// Writes a capture file: exactly the bytes handed to `Write`, in order, nothing added, so the
/// offline decoder reads the file as it reads the line.
///
/// `Write` only queues a block (taken by value) and returns; a thread of the writer's own empties
/// the queue into the file with plain writes and makes the file durable with fdatasync at most
/// once a second, and at least once in every second in which bytes arrived, so a power cut loses
/// at most the last second. The first write error (disk full, no permission, the file or its
/// folder removed) stops the writing: every byte written before it stays in the file, later
/// blocks are dropped, and `TakeError` gives the reason once. `Stop` (and the destructor)
/// writes what is still queued, syncs and closes the file.
///
/// `Write`, `Stop` and the getters are for one owning thread; the worker touches only the queue
/// and the counters.
class CaptureWriter {
 public:
  /// Creates (or truncates) `path` and starts the worker. Throws nothing: on failure `IsOpen`
  /// is false and `OpenError` says why.
  explicit CaptureWriter(std::string path);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  /// True from a successful open until `Stop` or a write error.
  bool IsOpen() const { return running_ && !failed_.load(); }
  /// Why the file could not be created: "<path>: <the system's reason>"; empty when it was.
  const std::string& OpenError() const { return openError_; }
  const std::string& Path() const { return path_; }

  /// Queues `block` for the file; dropped once the writer has stopped or failed.
  void Write(std::vector<std::uint8_t> block);

  /// Writes what is queued, syncs, closes and joins the worker. Safe to call more than once.
  void Stop();

  /// Bytes handed to `Write` while open, and bytes in the file so far.
  std::uint64_t BytesAccepted() const { return accepted_; }
  std::uint64_t BytesWritten() const { return written_.load(); }

  /// The reason of the write error that stopped the writer, the first time it is asked for
  /// after the error; nothing before the error and every later time.
  std::optional<std::string> TakeError();

  /// The worker thread's name, as the system lists it.
  static constexpr const char* kThreadName = "tolvane-record";

  /// The longest the file goes without a sync while bytes arrive.
  static constexpr std::chrono::milliseconds kSyncInterval{1000};

 private:
  void Run();
  /// Writes one block whole; false (with `error_` set) on a write error.
  bool WriteBlock(const std::vector<std::uint8_t>& block);
  /// Syncs the file and checks that it still has a name; false on failure.
  bool Sync();
  void Fail(const std::string& reason);

  std::string path_;
  std::string openError_;
  int fd_ = -1;
  bool running_ = false;
  std::uint64_t accepted_ = 0;
  bool errorTaken_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::uint8_t>> queue_;  // guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
  std::string error_;                            // guarded by mutex_
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread worker_;
};

}  // namespace tolvane::record
