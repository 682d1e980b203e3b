// The capture writer: the bytes read from the line, appended in order to a file, with the time
// of every block in the times file beside it, off the tick.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::record {

/// Writes a capture (docs/capture-format.md): the bytes file NAME, exactly the bytes handed to
/// `Write`, in order, nothing added, so the offline decoder reads the file as it reads the line;
/// and, when NAME is a regular file, NAME.times beside it: a header with the line rate and the
/// wall-clock start, then one 16-byte record (end offset, nanoseconds since the start) per block.
/// A pipe or a device as NAME gets the bytes alone.
///
/// `Write` only queues a block (taken by value) with the time it is handed over and returns; a
/// thread of the writer's own empties the queue into the file and makes the files durable at most
/// once a second, and at least once in every second in which bytes arrived: the bytes file is
/// synced first, then the records of the blocks it now holds are written to the times file and
/// that is synced, so a record never names bytes a power cut could take away, and a power cut or
/// a kill loses at most the last second of both.
///
/// Nothing here waits on the owner's thread: a pipe is opened without blocking (with no reader
/// yet, the worker tries again until one comes), writes to a pipe or device that takes nothing
/// are polled. The queue is bounded: more than `kQueueLimitBytes` waiting, or a block waiting
/// longer than `kQueueLimitAge`, ends the recording like a write error. `Stop` gives a stalled
/// reader at most `kStopGrace` to take what is left.
///
/// The first write error (disk full, no permission, the file or its folder removed, a stalled
/// reader) stops the writing: every byte written before it stays in the file, later blocks are
/// dropped, and `TakeError` gives the reason once.
///
/// `Write`, `Stop` and the getters are for one owning thread; the worker touches only the queue
/// and the counters.
class CaptureWriter {
 public:
  /// How the files are made.
  enum class Create {
    /// Both files new: a name that exists (either of the two) fails with `Exists` and leaves
    /// what is there alone.
    Exclusive,
    /// An existing regular file that holds bytes (either of the two) fails with `Exists` and is
    /// left alone; an empty one, a pipe or a device is written.
    RefuseNonEmpty,
    /// Existing files are emptied and written anew.
    Overwrite,
  };

  /// Why the files could not be made.
  enum class OpenFailure { None, Exists, System };

  struct Options {
    Create create = Create::Exclusive;
    /// The line's rate in baud for the times header; 0 when not known.
    std::uint32_t lineRate = 0;
    /// The wall-clock start, nanoseconds since 1970 UTC; nothing: the system's clock now.
    std::optional<std::int64_t> wallStartNs;
    /// A monotonic clock in nanoseconds from any start; nothing: std::chrono::steady_clock.
    std::function<std::int64_t()> monotonicNs;
    /// Bounds of what may wait to be written.
    std::uint64_t queueLimitBytes;
    std::chrono::nanoseconds queueLimitAge;
    /// How long `Stop` lets a stalled reader take the bytes still queued.
    std::chrono::nanoseconds stopGrace;
    Options();
  };

  /// Makes the files as `options.create` says and starts the worker. Throws nothing: on failure
  /// `IsOpen` is false and `OpenError` says why; nothing was opened for writing that exists.
  explicit CaptureWriter(std::string path, Options options = {});
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  /// True from a successful open until `Stop` or a write error.
  bool IsOpen() const { return running_ && !failed_.load(); }
  /// Why the files could not be made: "<path>: <the reason>"; empty when they were.
  const std::string& OpenError() const { return openError_; }
  OpenFailure Failure() const { return failure_; }
  const std::string& Path() const { return path_; }
  /// NAME.times, or "" when the capture has no times file (a pipe or a device).
  const std::string& TimesPath() const { return timesPath_; }
  /// A pipe that no program reads yet: the bytes wait in the queue until one opens it.
  bool WaitingForReader() const { return waiting_.load(); }

  /// Queues `block` for the file with the time it is handed over; dropped once the writer has
  /// stopped or failed. A queue past its bounds ends the recording (see `TakeError`).
  void Write(std::vector<std::uint8_t> block);

  /// Writes what is queued (a stalled reader gets `stopGrace`), syncs, closes and joins the
  /// worker. Safe to call more than once.
  void Stop();

  /// Bytes handed to `Write` while open, and bytes in the file so far.
  std::uint64_t BytesAccepted() const { return accepted_; }
  std::uint64_t BytesWritten() const { return written_.load(); }

  /// The reason of the write error that stopped the writer, the first time it is asked for
  /// after the error; nothing before the error and every later time.
  std::optional<std::string> TakeError();
  /// Whether the error was that the file (or its folder) was removed: then nothing is kept.
  bool FileRemoved() const { return removed_.load(); }

  /// The worker thread's name, as the system lists it.
  static constexpr const char* kThreadName = "tolvane-record";
  /// The longest the file goes without a sync while bytes arrive.
  static constexpr std::chrono::milliseconds kSyncInterval{1000};
  static constexpr std::uint64_t kQueueLimitBytes = 16u << 20;
  static constexpr std::chrono::seconds kQueueLimitAge{30};
  static constexpr std::chrono::seconds kStopGrace{1};

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::int64_t timeNs;  // since the start
  };

  bool OpenFiles();
  std::int64_t NowNs() const;
  void Run();
  /// Opens a pipe that had no reader; false when the writer is to give up.
  bool WaitForReader();
  /// Writes all of `data` to `fd`; false (with the error set) on a write error or a reader
  /// that takes nothing past the stop's grace.
  bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, bool countBytes);
  /// Syncs the bytes file, then writes and syncs the times records; false on failure.
  bool Sync();
  void Fail(const std::string& reason);
  bool GiveUpNow() const;

  std::string path_;
  std::string timesPath_;
  Options options_;
  std::string openError_;
  OpenFailure failure_ = OpenFailure::None;
  int fd_ = -1;
  int timesFd_ = -1;
  bool regular_ = false;  // the bytes file is a regular file: synced, checked for removal
  bool running_ = false;
  std::uint64_t accepted_ = 0;
  bool errorTaken_ = false;
  std::int64_t startNs_ = 0;
  std::int64_t lastTimeNs_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Block> queue_;                  // guarded by mutex_
  std::uint64_t queuedBytes_ = 0;            // guarded by mutex_, with the block in hand
  std::optional<std::int64_t> inHandNs_;     // guarded by mutex_: the block being written
  bool stopping_ = false;                    // guarded by mutex_
  std::string error_;                        // guarded by mutex_
  std::atomic<std::int64_t> giveUpAtNs_{0};  // steady clock; 0: not stopping
  std::atomic<bool> failed_{false};
  std::atomic<bool> removed_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint64_t> written_{0};
  std::vector<std::uint8_t> unsyncedRecords_;  // the worker's: records of unsynced bytes
  std::thread worker_;
};

}  // namespace tolvane::record
