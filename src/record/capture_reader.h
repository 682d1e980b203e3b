// The one reader of captures: the bytes file, and the times file beside it where there is one.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "record/capture_format.h"
#include "record/frame_stream.h"
#include "record/output_file.h"

namespace tolvane::record {

/// One block of a capture: the bytes [begin, end) of the bytes file, read at `timeNs`
/// (nanoseconds of a monotonic clock since the recording's start).
struct CaptureBlock {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::int64_t timeNs = 0;
  bool operator==(const CaptureBlock&) const = default;
};

/// Bits on the line per byte at n,8,1 (start, eight data bits, stop).
inline constexpr std::uint32_t kBitsPerByte = 10;

/// The longest recording whose times a reader believes, in ns: 10 years (of 365.25 days). A
/// record's time beyond it (or below 0) cannot come from a monotonic clock since the start.
inline constexpr std::int64_t kMaxRecordingNs = 10 * 36'525 * 864 * 1'000'000'000ll;
/// The line rates a times header may give, in baud, besides 0 (not known): from 50 (the
/// slowest teleprinter line) to 20 Mbaud (above the fastest USB serial bridges, 12 Mbaud).
inline constexpr std::uint32_t kMinLineRate = 50;
inline constexpr std::uint32_t kMaxLineRate = 20'000'000;
/// Bytes after the last record that the tail rule allows beyond what the line carries in
/// `kUnrecordedTailSeconds`: the port's buffer and a read that was not yet recorded.
inline constexpr std::uint64_t kBufferAllowanceBytes = 64 * 1024;
/// The writer records its blocks at least once a second; bytes after the last record may
/// stand without a record for this long at the line rate (with both allowances above) before
/// the times are taken to end there. The line may run faster than its rate at the start (a rate
/// changed during the recording, a replay recorded at a higher speed), so this is the one rule
/// that uses the header's rate; the rate of the bytes between records is not judged.
inline constexpr std::uint64_t kUnrecordedTailSeconds = 2;

namespace detail {

/// Everything a `CaptureReader` holds, as one value: a move takes it whole and leaves the
/// reader it came from as a new one (closed, owning no descriptor).
struct CaptureReaderState {
  /// Why the times' run of records ends before the file does.
  enum class Break { None, EndNotRising, TimeFalls, TimeNegative, TimeTooLate, Beyond, Tail };

  int fd_ = -1;
  int timesFd_ = -1;
  bool stream_ = false;
  bool interrupted_ = false;
  bool ownsFd_ = true;
  std::string error_;
  std::string bytesPath_;
  std::string timesPath_;
  bool hasTimes_ = false;
  std::string timesNote_;
  std::uint32_t lineRate_ = 0;
  std::int64_t wallStartNs_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t timesDevice_ = 0;
  std::uint64_t timesInode_ = 0;
  std::size_t orderedCount_ = 0;    ///< records from the first that keep the order
  Break orderBreak_ = Break::None;  ///< why the record after `orderedCount_` was not taken
  CaptureBlock lastOrdered_{};      ///< the last of those (for extending the run)
  std::size_t validCount_ = 0;      ///< of those, the ones within the bytes file
  std::uint64_t validEnd_ = 0;      ///< the `end` of the last of those
  Break breakKind_ = Break::None;   ///< the break seen within the bytes, or None
};

}  // namespace detail

/// Reads a capture: the bytes file NAME and, where it exists, NAME.times. Holds two file
/// descriptors and a few numbers, never the capture itself: every read goes to the files, so a
/// capture of any size is read in constant memory. A block is found by a binary search over the
/// times file (O(log n) reads).
///
/// The times records taken are the longest run from the first that the format allows. A last
/// record cut short is left out (the writer may be in the middle of it). The times break at the
/// first record that cannot be true, which is left out with every record after it: its `end`
/// does not rise, its `time` falls, lies below 0 or beyond `kMaxRecordingNs`. They also break
/// at the first record whose `end` lies beyond the bytes file's size once the size is looked at
/// again (the writer writes a record only after its bytes, so such a record belongs to other
/// bytes, or the bytes file was cut), and where more bytes follow the last record than the
/// writer leaves without one (`kUnrecordedTailSeconds` at the header's rate plus
/// `kBufferAllowanceBytes`; not checked with line rate 0). Bytes from the break on have
/// no time (`TimesEndByte`, `TimesBreakNote`); a header whose line rate is neither 0 nor within
/// [`kMinLineRate`, `kMaxLineRate`] gives no times at all.
///
/// A bytes file that is not a regular file (a FIFO, a pipe, a terminal, or standard input given
/// as "-") is a stream: it has no times, `Size()` is the number of bytes read from it so far,
/// and `Read` takes it in order only.
///
/// For one thread; movable, not copyable.
class CaptureReader : private detail::CaptureReaderState {
 public:
  CaptureReader() = default;
  ~CaptureReader();
  CaptureReader(CaptureReader&& other) noexcept;
  CaptureReader& operator=(CaptureReader&& other) noexcept;
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  /// Opens a capture by either name: NAME, or NAME.times (then the bytes file is NAME). "-" is
  /// standard input, as a stream. Never blocks, not even on a FIFO with no writer. False when
  /// the bytes file cannot be opened or read (a folder, no permission, missing), with `Error()`
  /// one line naming the file and the system's reason: "cannot open 'x.bin': No such file or
  /// directory", "cannot read 'docs': Is a directory". A missing or unusable times file is no
  /// error: the capture has no times and `TimesNote()` says why. Closes what was open before.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  /// Why the last `Open` or `Read` failed; empty after a success.
  const std::string& Error() const { return error_; }

  /// The bytes file's name as given (or derived from the times file's), and the times file's.
  const std::string& BytesPath() const { return bytesPath_; }
  const std::string& TimesPath() const { return timesPath_; }
  /// True when the bytes file is not a regular file (see the class comment).
  bool IsStream() const { return stream_; }
  /// The files open now, each called `what`, for outputs to refuse (see `OutputFile`): the
  /// bytes file (standard input's descriptor for "-") and the times file; a times file that is
  /// not there is kept by its name. Empty when closed.
  std::vector<InputFile> FilesInUse(const std::string& what) const;

  /// True when a times file was found with a good header (it may hold no record yet).
  bool HasTimes() const { return hasTimes_; }
  /// Empty with times; otherwise why there are none: "no times" (no times file), or
  /// "no times: '<path>' <reason>" (a wrong magic or version, shorter than its header, unreadable).
  const std::string& TimesNote() const { return timesNote_; }
  /// True when the times break before the end of the bytes (see the class comment): bytes from
  /// `TimesEndByte()` on have no time.
  bool TimesBroken() const { return breakKind_ != Break::None; }
  /// The first byte without a time after a break (the `end` of the last record taken, at most
  /// `Size()`); `Size()` when the times do not break; 0 without times.
  std::uint64_t TimesEndByte() const;
  /// Empty unless the times break; then one line, "times end at byte N of M (reason)" (N is
  /// `TimesEndByte()`, M is `Size()`), with the reason: "a record's end does not rise", "a record
  /// goes back in time", "a time before the recording's start", "a time beyond any recording's
  /// length", "a record names bytes the file does not hold", "no record for the last K bytes".
  std::string TimesBreakNote() const;
  /// The line's rate from the times header, in baud; 0 when not known or without times.
  std::uint32_t LineRate() const { return lineRate_; }
  /// The wall-clock time of the recording's start, nanoseconds since 1970-01-01 00:00 UTC; 0
  /// without times.
  std::int64_t WallStartNs() const { return wallStartNs_; }

  /// The bytes file's size in bytes when last looked at (for a stream: bytes read so far).
  std::uint64_t Size() const { return size_; }
  /// Looks at both files again: a bytes file that grew or shrank, records added to the times
  /// file (or a times file that appeared, was replaced or went). True when anything changed.
  bool Refresh();

  /// Reads up to `out.size()` bytes from `offset` of the bytes file; returns how many, 0 at the
  /// end (and on a read error, with `Error()` set). A stream is read in order only: an `offset`
  /// other than `Size()` reads nothing; at its current end it waits for bytes or the end.
  std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out);
  /// True when the last `Read` of a stream gave nothing because a signal came while it waited:
  /// not the end, and not an error (the caller may stop, or read again).
  bool Interrupted() const { return interrupted_; }

  /// The blocks with a time, in order; block i covers [Block(i-1).end or 0, Block(i).end).
  std::size_t BlockCount() const { return validCount_; }
  /// Block `i` (< BlockCount()); one read of the times file.
  CaptureBlock Block(std::size_t i) const;
  /// Blocks `first`, `first + 1`, ... into `out`, as many as fit and have a time, read from the
  /// times file in large pieces (for a walk over them); returns how many. Fewer than asked
  /// (even 0) where the times file cannot be read.
  std::size_t Blocks(std::size_t first, std::span<CaptureBlock> out) const;
  /// The index of the block holding byte `offset`; BlockCount() when the byte lies after the
  /// last block (or there are no blocks). O(log n).
  std::size_t BlockOfByte(std::uint64_t offset) const;
  /// The time of the block holding byte `offset`, in ns; bytes after the last block take the
  /// last block's time, unless the times break: then bytes from `TimesEndByte()` on have none.
  /// None without blocks. O(log n).
  std::optional<std::int64_t> TimeOfByte(std::uint64_t offset) const;
  /// The first byte of the first block whose time is at or after `ns`; `Size()` when no block
  /// is that late. O(log n).
  std::uint64_t ByteAtTime(std::int64_t ns) const;
  /// The time of the last block, in ns (0 without blocks): the recording's length.
  std::int64_t DurationNs() const;

 private:
  bool OpenBytes(const std::string& path);
  void OpenTimes();
  void DropTimes(const std::string& note);
  /// Extends the run of records in order from `orderedCount_` to what the file holds now.
  void ScanRecords();
  /// Counts the ordered records whose `end` lies within `size_`, and looks at the bytes after
  /// the last of them.
  void ClipToSize();
  /// Why `record` cannot follow `lastOrdered_`; `Break::None` when it can.
  Break CheckRecord(const CaptureBlock& record, bool first) const;
  bool ReadRecord(std::size_t i, CaptureBlock& record) const;
};

/// The time at which byte `offset` ends on a line of `lineRate` baud sent without a pause, in
/// ns: a frame's time where a capture has no times. 0 for `lineRate` 0.
std::int64_t LineTimeNs(std::uint64_t offset, std::uint32_t lineRate);

/// One intact frame of a capture.
struct CaptureFrame {
  std::uint64_t offset = 0;  ///< of its header byte in the bytes file
  decode::FrameType type = decode::FrameType::Combined;
  std::span<const std::uint8_t> bytes;  ///< the whole frame, valid during the visit only
  /// Fitted by its type's clock from the arrivals (see `FrameClock` and `FrameScanner`), ns
  /// since the recording's start (a backlog read first may lie before it); none without times, and
  /// none for a frame that ends after the times break
  /// (`CaptureReader::TimesEndByte`).
  std::optional<std::int64_t> timeNs;
  /// The raw arrival: the time of the block that holds its last byte (bytes after the last
  /// block: the last block's time); none where `timeNs` has none.
  std::optional<std::int64_t> arrivalNs;
};

/// Takes one frame; returns false to stop the walk.
using FrameVisitor = std::function<bool(const CaptureFrame& frame)>;
/// Told how far a walk has come: bytes done of `Size()` at its start. Returns false to cancel.
using WalkProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// What a walk ended with.
enum class WalkEnd {
  Done,       ///< every byte read
  Stopped,    ///< the visitor returned false
  Cancelled,  ///< the progress callback returned false
  ReadError,  ///< the bytes file could not be read (`reader.Error()` says why)
};

/// The capture's side of the frame stream: the capture's next bytes, pushed in pieces of any
/// size, are fed to a `FrameStream` block by block, each block's bytes with the block's time
/// as their arrival (a block of the times file is one read of the port; the pieces of one block
/// carry its time, so the clocks see one read), and every intact frame is handed on as a
/// `CaptureFrame` with its final time and its raw arrival. Bytes after the last block take the
/// last block's time, as `CaptureReader::TimeOfByte` says.
///
/// Frames with a time are held back by a bounded lag: a frame is handed on once frames have
/// arrived `kLagNs` after it (or more than `kLagFrames` frames wait, or the input ends), and
/// takes the time of its type clock's line as it stands then, at the frame's number in its
/// segment (`FrameClock::Line`). A segment's frames wait longer, until the segment has settled
/// (`kSettleNs`) or ends; a frame whose segment ended while it waited takes the segment's last
/// line, and a gap ends at the time of the first frame after it. So the first reads of a segment,
/// which the clock meets with no period yet (a port opened late hands over a backlog in one read),
/// are timed by the segment's settled line like the frames after them. The time is at most the
/// frame's arrival and at least the type's previous time; the first frames of a capture may thus
/// lie before the recording's start (a backlog sent before the port was opened). The frames, their
/// order, offsets and bytes do not depend on the lag: every frame is handed on once, in the order
/// of the capture.
///
/// Bytes without a time (no times file, or from the times' break on) go through the same scan,
/// so that a frame cut by the break is still found, with the last time (or 0) as their arrival;
/// their frames are handed on without a time and without delay (the frames held before them
/// first), and what the clocks make of them is never read: no time is invented for them. Holds
/// a cut frame's start, the stream's clocks and the frames waiting (at most `kLagFrames`, or
/// `kSettleHeldFrames` while a segment settles).
class FrameScanner {
 public:
  /// How long a frame with a time waits for the frames after it: half a second of arrivals
  /// (ten reads at 50 ms) gives a segment's line enough reads to settle.
  static constexpr std::int64_t kLagNs = 500'000'000;
  /// At most this many frames wait for the lag; the oldest is handed on when one more comes.
  static constexpr std::size_t kLagFrames = 4096;
  /// A segment's frames wait at least until its arrivals span this long (the clock's window at
  /// its widest) or its clock's window holds `FrameClock::kWindowFrames` frames: the line of so
  /// few reads as half a second holds can be a few per cent off the line the segment settles
  /// on, and its first frames, furthest from the frames that made it, would take that error
  /// times the frames between.
  static constexpr std::int64_t kSettleNs = FrameClock::kWindowNs;
  /// At most this many frames wait while a segment settles.
  static constexpr std::size_t kSettleHeldFrames = std::size_t{1} << 16;
  /// Blocks read ahead from the times file at once.
  static constexpr std::size_t kBlockBatch = 4096;

  /// A type's clock as it stood at the frame being visited (see `Stream`).
  class VisitClock {
   public:
    /// The clock's state with the visited frame in it: its period, rate, segments and gaps as
    /// the clock judged them when the frame came, with the segment's start and spread, and the
    /// gap's start, taken from the times handed on.
    const ClockState& State() const {
      if (spreadM2_) {
        // The rate and the spread's square root, taken only for a visit that asks.
        state_.segment.perSecond = state_.periodNs > 0 ? 1e9 / state_.periodNs : 0;
        state_.segment.spreadNs =
            state_.segment.frames > 2
                ? std::sqrt(*spreadM2_ / static_cast<double>(state_.segment.frames - 2))
                : 0;
        spreadM2_.reset();
      }
      return state_;
    }

   private:
    friend class FrameScanner;
    mutable ClockState state_;
    /// Set: the segment's rate is still to be taken from the period, and its spread from this
    /// sum of squares.
    mutable std::optional<double> spreadM2_;
  };
  /// The clocks of every type as they stood at the frame being visited.
  class VisitClocks {
   public:
    const VisitClock& Clock(decode::FrameType type) const {
      return clocks_[static_cast<std::size_t>(type)];
    }

   private:
    friend class FrameScanner;
    std::array<VisitClock, decode::kFrameTypeCount> clocks_{};
  };

  /// `reader` (may be null: no times) must outlive the scanner; its times are read forward.
  explicit FrameScanner(const CaptureReader* reader);
  /// Scans `bytes`, the capture's next bytes; `last` when none follow (a frame cut there is
  /// then no frame, and every frame waiting is handed on). Frames that waited from an earlier
  /// `Push` go to this one's `visit`. False when `visit` stopped the scan (the frames waiting
  /// then are dropped).
  bool Push(std::span<const std::uint8_t> bytes, bool last, const FrameVisitor& visit);
  /// During a visit, `Stream().Clock(frame.type).State()` is the frame's clock with the frame in
  /// it (its rate, segment and gaps), for a frame with a time.
  const VisitClocks& Stream() const { return visitClocks_; }
  /// The one frame stream the scanner reads the capture through, for a sink that takes each
  /// frame as the scan finds it, before it waits for its time (the link counters).
  FrameStream& Frames() { return stream_; }

 private:
  /// A frame waiting for its time.
  struct Held {
    std::uint64_t offset = 0;
    decode::FrameType type = decode::FrameType::Combined;
    std::uint8_t length = 0;
    std::array<std::uint8_t, decode::kMaxFrameLength> bytes{};
    std::int64_t arrivalNs = 0;
    std::uint64_t frameInSegment = 0;
    std::optional<std::int64_t> timeNs;  ///< set once its segment ended
    ClockState state;
  };
  /// What the scanner keeps of each type's frames with a time.
  struct TypeLag {
    ClockLine line;  ///< the clock's line after the type's newest frame
    bool any = false;
    bool settled = false;  ///< the current segment spans `kSettleNs` or a whole window
    bool lastTimeSet = false;
    std::int64_t lastTimeNs = 0;     ///< of the newest frame given a time
    std::int64_t silenceFromNs = 0;  ///< time of the last frame before the current segment
    std::uint64_t gapsSeen = 0;
    std::optional<ClockGap> lastGap;  ///< with its start at a time handed on
    std::uint64_t gapsHanded = 0;
    /// The last gap of the frames handed on, ending at the time the first frame after it was
    /// given.
    std::optional<ClockGap> handedGap;
    // The segment of the frames handed on: its number, start and intervals (Welford).
    std::uint64_t segments = 0;
    std::int64_t segmentStartNs = 0;
    std::int64_t handedNs = 0;  ///< time of the last frame handed on
    double intervalMeanNs = 0;
    double intervalM2 = 0;
  };

  /// Block `i` of the reader, from the blocks read ahead.
  CaptureBlock NextBlock(std::size_t i);
  /// The arrival of the capture's byte `offset`, moving the block walk forward to it.
  std::int64_t ArrivalAt(std::uint64_t offset);
  /// The end of the run of bytes from `offset` that share one arrival.
  std::uint64_t RunEnd(std::uint64_t offset) const;
  /// Takes a frame from the stream.
  void Take(const Frame& f);
  /// Gives a waiting frame its time by `line`, within the rules.
  void Time(Held& held, const ClockLine& line);
  /// Hands on the oldest waiting frame; false when the visitor stopped.
  bool Release();
  /// Hands on every waiting frame; false when the visitor stopped.
  bool ReleaseAll();
  bool Visit(const CaptureFrame& frame);

  const CaptureReader* reader_;
  FrameStream stream_;
  const FrameVisitor* visit_ = nullptr;  ///< during `Push` only
  bool stopped_ = false;
  bool inStream_ = false;  ///< within the stream's call of `Take`
  std::uint64_t at_ = 0;   ///< capture offset of the next byte pushed
  bool timed_ = false;
  std::size_t blocks_ = 0;
  std::size_t blockIndex_ = 0;
  CaptureBlock block_{};
  std::int64_t lastTime_ = 0;
  /// Frames ending after this byte have no time (the times break there).
  std::uint64_t timesEnd_ = 0;
  /// The blocks from `bufferFirst_` on, read ahead from the times file.
  std::vector<CaptureBlock> blockBuffer_;
  std::size_t bufferFirst_ = 0;
  std::size_t bufferCount_ = 0;
  /// The frames waiting, oldest first: a ring that grows by doubling, each frame written once
  /// in its slot.
  class HeldRing {
   public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    Held& front() { return slots_[head_]; }
    /// The `k`-th frame waiting (0 is the oldest).
    Held& operator[](std::size_t k) { return slots_[(head_ + k) & (slots_.size() - 1)]; }
    /// A slot after the last, holding whatever it held before.
    Held& push_back();
    void pop_front() {
      head_ = (head_ + 1) & (slots_.size() - 1);
      --count_;
    }
    void clear() { head_ = count_ = 0; }

   private:
    std::vector<Held> slots_;  ///< a power of two of them, or none
    std::size_t head_ = 0;
    std::size_t count_ = 0;
  };
  HeldRing held_;
  std::array<TypeLag, decode::kFrameTypeCount> types_{};
  VisitClocks visitClocks_;
  /// The visit clock of a type holds its clock's state for frames without a time.
  std::array<bool, decode::kFrameTypeCount> clockStill_{};
};

/// The frame walk with the caller's scanner (whose stream's clocks it may read during a visit).
WalkEnd WalkFrames(CaptureReader& reader, FrameScanner& scanner, const FrameVisitor& visit,
                   const WalkProgress& progress = {}, std::size_t chunkBytes = 1 << 16);

/// Every intact frame of the capture, in order, each with its offset, type and time: at every
/// position a frame of a known type with a good check is taken and the walk goes on after it;
/// any other byte is passed over (the frames of the frame CSV). Reads the file in blocks of
/// `chunkBytes` (at least 64) and keeps a cut frame's start for the next block, so that the
/// frames do not depend on the block size; memory stays constant. Times come from one forward
/// pass over the times records, through a `FrameScanner`: each frame's time is its type's
/// fitted time by the frames up to half a second after it (see `FrameScanner`), its arrival the
/// time of its block. `progress` (optional) is called after each block.
WalkEnd WalkFrames(CaptureReader& reader, const FrameVisitor& visit,
                   const WalkProgress& progress = {}, std::size_t chunkBytes = 1 << 16);

}  // namespace tolvane::record
