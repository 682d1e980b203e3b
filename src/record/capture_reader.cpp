// The capture reader over plain file descriptors: pread for the files, poll for streams.
#include "record/capture_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tolvane::record {

namespace {

/// Reads exactly `size` bytes at `offset`, retrying short reads; false on an error or the end.
bool PreadAll(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CaptureReader::~CaptureReader() { Close(); }

CaptureReader::CaptureReader(CaptureReader&& other) noexcept
    : CaptureReaderState(std::exchange<CaptureReaderState>(other, {})) {}

CaptureReader& CaptureReader::operator=(CaptureReader&& other) noexcept {
  if (this != &other) {
    Close();
    CaptureReaderState::operator=(std::exchange<CaptureReaderState>(other, {}));
  }
  return *this;
}

void CaptureReader::Close() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  ownsFd_ = true;
  stream_ = false;
  size_ = 0;
  DropTimes("");
}

void CaptureReader::DropTimes(const std::string& note) {
  if (timesFd_ >= 0) close(timesFd_);
  timesFd_ = -1;
  hasTimes_ = false;
  timesNote_ = note;
  lineRate_ = 0;
  wallStartNs_ = 0;
  timesDevice_ = 0;
  timesInode_ = 0;
  orderedCount_ = 0;
  orderBreak_ = Break::None;
  lastOrdered_ = {};
  validCount_ = 0;
  validEnd_ = 0;
  breakKind_ = Break::None;
}

bool CaptureReader::Open(const std::string& path) {
  Close();
  error_.clear();
  if (path == "-") {
    bytesPath_ = "-";
    timesPath_.clear();
  } else {
    CaptureFileNames names = NamesOfCapture(path);
    bytesPath_ = std::move(names.bytes);
    timesPath_ = std::move(names.times);
  }
  if (!OpenBytes(path == "-" ? path : bytesPath_)) return false;
  if (stream_ || timesPath_.empty()) {
    timesNote_ = "no times";
  } else {
    OpenTimes();
  }
  return true;
}

std::vector<InputFile> CaptureReader::FilesInUse(const std::string& what) const {
  std::vector<InputFile> files;
  if (fd_ < 0) return files;
  files.push_back({FileIdOf(fd_), bytesPath_, what});
  if (timesFd_ >= 0) {
    files.push_back({FileIdOf(timesFd_), timesPath_, what});
  } else if (!timesPath_.empty()) {
    files.push_back(InputNamed(timesPath_, what));
  }
  return files;
}

bool CaptureReader::OpenBytes(const std::string& path) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : "'" + path + "'";
  if (standardInput) {
    fd_ = STDIN_FILENO;
    ownsFd_ = false;
  } else {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      error_ = "cannot open " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    error_ = "cannot read " + name + ": " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    Close();
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    size_ = static_cast<std::uint64_t>(st.st_size);
  } else {
    stream_ = true;
    size_ = 0;
  }
  if (!standardInput) {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  return true;
}

void CaptureReader::OpenTimes() {
  const std::string name = "'" + timesPath_ + "'";
  timesFd_ = open(timesPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (timesFd_ < 0) {
    const int e = errno;
    DropTimes(e == ENOENT ? "no times"
                          : "no times: " + name + " cannot be opened: " + std::strerror(e));
    return;
  }
  struct stat st {};
  if (fstat(timesFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    DropTimes("no times: " + name + " is not a regular file");
    return;
  }
  std::uint8_t header[kTimesHeaderSize];
  if (static_cast<std::uint64_t>(st.st_size) < kTimesHeaderSize ||
      !PreadAll(timesFd_, header, sizeof header, 0)) {
    DropTimes("no times: " + name + " is shorter than its header");
    return;
  }
  if (!HasTimesMagic(header)) {
    DropTimes("no times: " + name + " is not a times file (wrong magic)");
    return;
  }
  const TimesHeader fields = DecodeTimesHeader(header);
  const std::uint32_t version = fields.version;
  if (version != kTimesVersion) {
    DropTimes("no times: " + name + " has format version " + std::to_string(version) +
              ", this program reads version " + std::to_string(kTimesVersion));
    return;
  }
  const std::uint32_t lineRate = fields.lineRate;
  if (lineRate != 0 && (lineRate < kMinLineRate || lineRate > kMaxLineRate)) {
    DropTimes("no times: " + name + " gives a line rate of " + std::to_string(lineRate) +
              " baud, which no serial line has (" + std::to_string(kMinLineRate) + " to " +
              std::to_string(kMaxLineRate) + " baud)");
    return;
  }
  const int fd = timesFd_;
  timesFd_ = -1;
  DropTimes("");
  timesFd_ = fd;
  hasTimes_ = true;
  lineRate_ = lineRate;
  wallStartNs_ = fields.wallStartNs;
  timesDevice_ = static_cast<std::uint64_t>(st.st_dev);
  timesInode_ = static_cast<std::uint64_t>(st.st_ino);
  ScanRecords();
  ClipToSize();
}

namespace {

/// The most bytes a line of `lineRate` baud carries in `ns` (>= 0), plus `allowance` bytes.
/// Whole seconds and the rest apart, so that no product overflows for any time up to
/// kMaxRecordingNs and any rate up to kMaxLineRate.
std::uint64_t CarriedBytes(std::int64_t ns, std::uint32_t lineRate, std::uint64_t allowance) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  const auto t = static_cast<std::uint64_t>(ns < 0 ? 0 : std::min(ns, kMaxRecordingNs));
  return t / kSecond * lineRate / kBitsPerByte + t % kSecond * lineRate / (kBitsPerByte * kSecond) +
         allowance;
}

}  // namespace

CaptureReader::Break CaptureReader::CheckRecord(const CaptureBlock& record, bool first) const {
  if (record.end <= lastOrdered_.end) return Break::EndNotRising;
  if (record.timeNs < 0) return Break::TimeNegative;
  if (record.timeNs > kMaxRecordingNs) return Break::TimeTooLate;
  if (!first && record.timeNs < lastOrdered_.timeNs) return Break::TimeFalls;
  return Break::None;
}

void CaptureReader::ScanRecords() {
  if (timesFd_ < 0 || orderBreak_ != Break::None) return;
  struct stat st {};
  if (fstat(timesFd_, &st) != 0) return;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole =
      fileSize < kTimesHeaderSize ? 0 : (fileSize - kTimesHeaderSize) / kTimesRecordSize;
  constexpr std::size_t kBatch = 256;
  std::uint8_t buffer[kBatch * kTimesRecordSize];
  while (orderedCount_ < whole) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, whole - orderedCount_));
    if (!PreadAll(timesFd_, buffer, n * kTimesRecordSize,
                  kTimesHeaderSize + orderedCount_ * kTimesRecordSize)) {
      return;  // looked at again on the next refresh
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t* p = buffer + k * kTimesRecordSize;
      CaptureBlock record;
      DecodeTimesRecord(p, record.end, record.timeNs);
      orderBreak_ = CheckRecord(record, orderedCount_ == 0);
      if (orderBreak_ != Break::None) return;
      record.begin = lastOrdered_.end;
      lastOrdered_ = record;
      ++orderedCount_;
    }
  }
}

bool CaptureReader::ReadRecord(std::size_t i, CaptureBlock& record) const {
  std::uint8_t p[kTimesRecordSize];
  if (timesFd_ < 0 || !PreadAll(timesFd_, p, sizeof p, kTimesHeaderSize + i * kTimesRecordSize)) {
    return false;
  }
  DecodeTimesRecord(p, record.end, record.timeNs);
  return true;
}

void CaptureReader::ClipToSize() {
  breakKind_ = Break::None;
  if (orderedCount_ > 0 && lastOrdered_.end > size_ && fd_ >= 0 && !stream_) {
    // The writer writes a block's bytes before its record: a record read after the size was
    // taken may name bytes that came since. The size now tells.
    struct stat st {};
    if (fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  if (orderedCount_ == 0 || lastOrdered_.end <= size_) {
    validCount_ = orderedCount_;
    validEnd_ = lastOrdered_.end;
    // Every record is within the bytes: a break in the order, or bytes after the last record
    // that the writer would have recorded, end the times.
    if (orderBreak_ != Break::None) {
      breakKind_ = orderBreak_;
    } else if (hasTimes_ && lineRate_ != 0 &&
               size_ - validEnd_ >
                   CarriedBytes(static_cast<std::int64_t>(kUnrecordedTailSeconds) * 1'000'000'000,
                                lineRate_, kBufferAllowanceBytes)) {
      breakKind_ = Break::Tail;
    }
    return;
  }
  // The first ordered record whose end lies beyond the bytes file.
  std::size_t low = 0, high = orderedCount_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    CaptureBlock r;
    if (!ReadRecord(mid, r) || r.end > size_) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  validCount_ = low;
  CaptureBlock last;
  validEnd_ = low > 0 && ReadRecord(low - 1, last) ? last.end : 0;
  breakKind_ = Break::Beyond;
}

std::uint64_t CaptureReader::TimesEndByte() const {
  if (!hasTimes_) return 0;
  return TimesBroken() ? std::min(validEnd_, size_) : size_;
}

std::string CaptureReader::TimesBreakNote() const {
  if (!TimesBroken()) return {};
  const std::uint64_t at = TimesEndByte();
  std::string reason;
  switch (breakKind_) {
    case Break::EndNotRising:
      reason = "a record's end does not rise";
      break;
    case Break::TimeFalls:
      reason = "a record goes back in time";
      break;
    case Break::TimeNegative:
      reason = "a time before the recording's start";
      break;
    case Break::TimeTooLate:
      reason = "a time beyond any recording's length";
      break;
    case Break::Beyond:
      reason = "a record names bytes the file does not hold";
      break;
    case Break::Tail:
      reason = "no record for the last " + std::to_string(size_ - at) + " bytes";
      break;
    case Break::None:
      break;
  }
  return "times end at byte " + std::to_string(at) + " of " + std::to_string(size_) + " (" +
         reason + ")";
}

bool CaptureReader::Refresh() {
  if (fd_ < 0 || stream_) return false;
  const std::uint64_t oldSize = size_;
  const std::size_t oldCount = validCount_;
  const bool oldTimes = hasTimes_;
  const std::string oldNote = timesNote_;
  struct stat st {};
  if (fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);

  struct stat ts {};
  const bool timesThere = stat(timesPath_.c_str(), &ts) == 0;
  const bool sameTimes = hasTimes_ && timesThere &&
                         static_cast<std::uint64_t>(ts.st_dev) == timesDevice_ &&
                         static_cast<std::uint64_t>(ts.st_ino) == timesInode_;
  if (sameTimes) {
    struct stat now {};
    if (fstat(timesFd_, &now) == 0 && static_cast<std::uint64_t>(now.st_size) <
                                          kTimesHeaderSize + orderedCount_ * kTimesRecordSize) {
      // Cut back: take the records again from the first.
      DropTimes("");
      OpenTimes();
    } else {
      ScanRecords();
      ClipToSize();
    }
  } else if (timesThere || hasTimes_) {
    DropTimes("");
    OpenTimes();  // replaced, appeared, or went ("no times")
  }
  return size_ != oldSize || validCount_ != oldCount || hasTimes_ != oldTimes ||
         timesNote_ != oldNote;
}

std::size_t CaptureReader::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
  error_.clear();
  interrupted_ = false;
  if (fd_ < 0 || out.empty()) return 0;
  const std::string name = bytesPath_ == "-" ? "standard input" : "'" + bytesPath_ + "'";
  while (true) {
    ssize_t n;
    if (stream_) {
      if (offset != size_) return 0;
      // A FIFO whose writer has not come yet reads as ended; poll waits for it instead.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        // A signal while it waits: the caller decides (a program told to stop must not wait
        // on in the read, nor take the interruption for the end).
        if (errno == EINTR) {
          interrupted_ = true;
          return 0;
        }
        error_ = "cannot read " + name + ": " + std::strerror(errno);
        return 0;
      }
      n = read(fd_, out.data(), out.size());
    } else {
      n = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    }
    if (n >= 0) {
      if (stream_) size_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    error_ = "cannot read " + name + ": " + std::strerror(errno);
    return 0;
  }
}

CaptureBlock CaptureReader::Block(std::size_t i) const {
  CaptureBlock block;
  if (i >= validCount_) return block;
  ReadRecord(i, block);
  if (i > 0) {
    CaptureBlock previous;
    if (ReadRecord(i - 1, previous)) block.begin = previous.end;
  }
  return block;
}

std::size_t CaptureReader::Blocks(std::size_t first, std::span<CaptureBlock> out) const {
  if (first >= validCount_ || timesFd_ < 0) return 0;
  const std::size_t want = std::min(out.size(), validCount_ - first);
  // The record before the first gives its `begin`.
  std::uint64_t begin = 0;
  if (first > 0) {
    CaptureBlock previous;
    if (!ReadRecord(first - 1, previous)) return 0;
    begin = previous.end;
  }
  constexpr std::size_t kBatch = 256;
  std::uint8_t buffer[kBatch * kTimesRecordSize];
  std::size_t done = 0;
  while (done < want) {
    const std::size_t n = std::min(kBatch, want - done);
    if (!PreadAll(timesFd_, buffer, n * kTimesRecordSize,
                  kTimesHeaderSize + (first + done) * kTimesRecordSize)) {
      break;
    }
    for (std::size_t k = 0; k < n; ++k) {
      CaptureBlock& block = out[done + k];
      DecodeTimesRecord(buffer + k * kTimesRecordSize, block.end, block.timeNs);
      block.begin = begin;
      begin = block.end;
    }
    done += n;
  }
  return done;
}

std::size_t CaptureReader::BlockOfByte(std::uint64_t offset) const {
  std::size_t low = 0, high = validCount_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    CaptureBlock r;
    if (ReadRecord(mid, r) && r.end <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::optional<std::int64_t> CaptureReader::TimeOfByte(std::uint64_t offset) const {
  if (validCount_ == 0 || (TimesBroken() && offset >= TimesEndByte())) return std::nullopt;
  std::size_t i = BlockOfByte(offset);
  if (i >= validCount_) i = validCount_ - 1;
  CaptureBlock r;
  if (!ReadRecord(i, r)) return std::nullopt;
  return r.timeNs;
}

std::uint64_t CaptureReader::ByteAtTime(std::int64_t ns) const {
  std::size_t low = 0, high = validCount_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    CaptureBlock r;
    if (ReadRecord(mid, r) && r.timeNs < ns) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low >= validCount_) return size_;
  if (low == 0) return 0;
  CaptureBlock previous;
  return ReadRecord(low - 1, previous) ? previous.end : 0;
}

std::int64_t CaptureReader::DurationNs() const {
  if (validCount_ == 0) return 0;
  CaptureBlock r;
  return ReadRecord(validCount_ - 1, r) ? r.timeNs : 0;
}

namespace {

/// Nanoseconds that `bytes` bytes take at `lineRate` baud, 10 bits a byte; at most INT64_MAX.
std::int64_t BytesDurationNs(std::uint64_t bytes, std::uint32_t lineRate) {
  if (lineRate == 0) return 0;
  constexpr std::uint64_t kBitNs = std::uint64_t{kBitsPerByte} * 1'000'000'000ull;
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (bytes <= std::numeric_limits<std::uint64_t>::max() / kBitNs) {
    return static_cast<std::int64_t>(std::min(bytes * kBitNs / lineRate, kMost));
  }
  const long double ns = static_cast<long double>(bytes) * kBitNs / lineRate;
  return ns >= static_cast<long double>(kMost) ? static_cast<std::int64_t>(kMost)
                                               : static_cast<std::int64_t>(ns);
}

}  // namespace

std::int64_t LineTimeNs(std::uint64_t offset, std::uint32_t lineRate) {
  return BytesDurationNs(offset, lineRate);
}

FrameScanner::FrameScanner(const CaptureReader* reader) : reader_(reader) {
  timed_ = reader && reader->HasTimes();
  // Frames without a time keep the clocks out of it: nothing reads what they would make.
  if (!timed_) {
    stream_.SetUnclockedFrom(0);
    // No frame waits and no clock moves (the visit clocks stay as made): each frame goes
    // straight on.
    stream_.AddSink(FrameTypes::All(), [this](const Frame& f) {
      if (stopped_ || visit_ == nullptr) return;
      CaptureFrame frame;
      frame.offset = f.offset;
      frame.type = f.type;
      frame.bytes = f.bytes;
      inStream_ = true;
      Visit(frame);
      inStream_ = false;
    });
    return;
  }
  stream_.AddSink(FrameTypes::All(), [this](const Frame& f) {
    if (stopped_ || visit_ == nullptr) return;
    inStream_ = true;
    Take(f);
    inStream_ = false;
  });
  blocks_ = reader->BlockCount();
  blockBuffer_.resize(kBlockBatch);
  block_ = NextBlock(0);
  lastTime_ = reader->DurationNs();
  timesEnd_ =
      reader->TimesBroken() ? reader->TimesEndByte() : std::numeric_limits<std::uint64_t>::max();
  stream_.SetUnclockedFrom(timesEnd_);
}

bool FrameScanner::Visit(const CaptureFrame& frame) {
  if ((*visit_)(frame)) return true;
  stopped_ = true;
  held_.clear();
  types_ = {};
  clockStill_ = {};  // the stream starts its clocks afresh
  if (inStream_) stream_.Stop();
  return false;
}

void FrameScanner::Take(const Frame& f) {
  const auto k = static_cast<std::size_t>(f.type);
  const FrameClock& clock = stream_.Clock(f.type);
  // A frame that ends after the times break has no time: what its clock made of it is not
  // taken, and it waits for no line.
  if (!timed_ || f.offset + f.bytes.size() > timesEnd_) {
    if (!ReleaseAll()) return;
    // The stream gives these frames to no clock: it stands as it was for all of them.
    if (!clockStill_[k]) {
      visitClocks_.clocks_[k].state_ = clock.State();
      visitClocks_.clocks_[k].spreadM2_.reset();
    }
    clockStill_[k] = true;
    CaptureFrame frame;
    frame.offset = f.offset;
    frame.type = f.type;
    frame.bytes = f.bytes;
    Visit(frame);
    return;
  }
  TypeLag& t = types_[k];
  const std::uint64_t segments = clock.Segments();
  if (!t.any || segments != t.line.segments) t.settled = false;
  if (t.any && segments != t.line.segments) {
    // The clock re-anchored at this frame: the frames of the segment before it take its last
    // line.
    for (std::size_t i = 0; i < held_.size(); ++i) {
      Held& w = held_[i];
      if (w.type == f.type && !w.timeNs) Time(w, t.line);
    }
    t.silenceFromNs = t.lastTimeNs;
  }
  // Written in place at the back of the ring: the frame is not copied again while it waits.
  Held& h = held_.push_back();
  // The segment's start and spread come from the times given, its rate when a visit asks.
  clock.StateInto(h.state, false);
  h.timeNs.reset();
  if (h.state.gaps != t.gapsSeen && h.state.lastGap) {
    // The silence starts at the time the last frame before it was given; it ends where the
    // clock put it.
    ClockGap g = *h.state.lastGap;
    std::int64_t end;
    if (__builtin_add_overflow(g.startNs, g.lengthNs, &end)) end = INT64_MAX;
    std::int64_t length;
    if (__builtin_sub_overflow(end, t.silenceFromNs, &length)) length = INT64_MAX;
    g.startNs = t.silenceFromNs;
    g.lengthNs = std::max<std::int64_t>(length, 0);
    t.lastGap = g;
  }
  t.gapsSeen = h.state.gaps;
  if (h.state.lastGap) h.state.lastGap = t.lastGap;
  t.line = clock.Line();
  t.any = true;
  if (!t.settled) {
    t.settled = f.arrivalNs - t.line.anchorNs >= kSettleNs ||
                h.state.segment.frames >= FrameClock::kWindowFrames;
  }
  h.offset = f.offset;
  h.type = f.type;
  h.length = static_cast<std::uint8_t>(std::min(f.bytes.size(), h.bytes.size()));
  std::copy_n(f.bytes.begin(), h.length, h.bytes.begin());
  h.arrivalNs = f.arrivalNs;
  h.frameInSegment = h.state.segment.frames - 1;
  // Frames that have waited long enough (arrivals never fall in a walk): those of a segment
  // that has not settled wait for it.
  while (!held_.empty()) {
    const Held& front = held_.front();
    const bool settling = !front.timeNs && !types_[static_cast<std::size_t>(front.type)].settled;
    const bool due = settling
                         ? held_.size() > kSettleHeldFrames
                         : held_.size() > kLagFrames || f.arrivalNs - front.arrivalNs >= kLagNs;
    if (!due || !Release()) return;
  }
}

void FrameScanner::Time(Held& held, const ClockLine& line) {
  TypeLag& t = types_[static_cast<std::size_t>(held.type)];
  // The line's time, at most the arrival and at least the type's previous time; computed in
  // doubles, then clamped exactly.
  const double at = static_cast<double>(line.anchorNs) + line.At(held.frameInSegment);
  // No frame waited in the port longer than a recording lasts: a line that says so (arrivals
  // that make no sense) is not followed that far. Arrivals lie within [0, kMaxRecordingNs].
  const std::int64_t earliestNs = held.arrivalNs - kMaxRecordingNs;
  std::int64_t timeNs = held.arrivalNs;
  if (at < static_cast<double>(held.arrivalNs)) {
    timeNs = at > static_cast<double>(earliestNs) ? static_cast<std::int64_t>(std::llround(at))
                                                  : earliestNs;
    timeNs = std::clamp(timeNs, earliestNs, held.arrivalNs);
  }
  if (t.lastTimeSet) timeNs = std::max(timeNs, t.lastTimeNs);
  held.timeNs = timeNs;
  t.lastTimeNs = timeNs;
  t.lastTimeSet = true;
}

FrameScanner::Held& FrameScanner::HeldRing::push_back() {
  const std::size_t room = slots_.size();
  if (count_ == room || (room > 512 && count_ < room / 8)) {
    // Full: twice the room; or mostly empty after a segment settled: half, so that the slots
    // the walk goes round stay in the cache. The frames in order from the first slot.
    std::vector<Held> resized(count_ == room ? std::max<std::size_t>(64, 2 * room) : room / 2);
    for (std::size_t k = 0; k < count_; ++k) resized[k] = (*this)[k];
    slots_.swap(resized);
    head_ = 0;
  }
  ++count_;
  return (*this)[count_ - 1];
}

bool FrameScanner::Release() {
  Held& h = held_.front();
  const auto k = static_cast<std::size_t>(h.type);
  TypeLag& t = types_[k];
  if (!h.timeNs) Time(h, t.line);
  const std::int64_t timeNs = *h.timeNs;
  // The segment and the spread of its intervals by the times handed on.
  if (h.state.segments != t.segments) {
    t.segments = h.state.segments;
    t.segmentStartNs = timeNs;
    t.intervalMeanNs = 0;
    t.intervalM2 = 0;
  } else if (h.state.segment.frames >= 2) {
    const double intervalNs = static_cast<double>(timeNs) - static_cast<double>(t.handedNs);
    const double n = static_cast<double>(h.state.segment.frames - 1);
    const double delta = intervalNs - t.intervalMeanNs;
    t.intervalMeanNs += delta / n;
    t.intervalM2 += delta * (intervalNs - t.intervalMeanNs);
  }
  t.handedNs = timeNs;
  if (h.state.gaps != t.gapsHanded) {
    // The frame that judged a gap comes in the segment after it, whose first frame has been
    // handed on: the gap ends at that frame's time.
    t.gapsHanded = h.state.gaps;
    t.handedGap = h.state.lastGap;
    if (t.handedGap) {
      std::int64_t length;
      if (__builtin_sub_overflow(t.segmentStartNs, t.handedGap->startNs, &length)) {
        length = INT64_MAX;
      }
      t.handedGap->lengthNs = std::max<std::int64_t>(length, 0);
    }
  }
  VisitClock& visitClock = visitClocks_.clocks_[k];
  ClockState& state = visitClock.state_;
  state = h.state;
  if (state.lastGap) state.lastGap = t.handedGap;
  clockStill_[k] = false;
  state.segment.startNs = t.segmentStartNs;
  visitClock.spreadM2_ = t.intervalM2;
  CaptureFrame frame;
  frame.offset = h.offset;
  frame.type = h.type;
  frame.bytes = std::span<const std::uint8_t>(h.bytes.data(), h.length);
  frame.timeNs = timeNs;
  frame.arrivalNs = h.arrivalNs;
  const bool going = Visit(frame);
  if (going) held_.pop_front();
  return going;
}

bool FrameScanner::ReleaseAll() {
  while (!held_.empty()) {
    if (!Release()) return false;
  }
  return true;
}

std::int64_t FrameScanner::ArrivalAt(std::uint64_t offset) {
  if (!timed_) return 0;
  // The block that holds the byte, found by walking the records forward.
  while (blockIndex_ < blocks_ && block_.end <= offset) {
    if (++blockIndex_ < blocks_) {
      const std::uint64_t begin = block_.end;
      block_ = NextBlock(blockIndex_);
      block_.begin = begin;
    }
  }
  return blockIndex_ < blocks_ ? block_.timeNs : lastTime_;
}

CaptureBlock FrameScanner::NextBlock(std::size_t i) {
  if (i >= blocks_) return CaptureBlock{};
  if (i < bufferFirst_ || i >= bufferFirst_ + bufferCount_) {
    bufferFirst_ = i;
    bufferCount_ = reader_->Blocks(i, blockBuffer_);
    // A times file that cannot be read now: one block at a time, as `Block` reads it.
    if (bufferCount_ == 0) return reader_->Block(i);
  }
  return blockBuffer_[i - bufferFirst_];
}

std::uint64_t FrameScanner::RunEnd(std::uint64_t offset) const {
  if (!timed_ || blockIndex_ >= blocks_ || block_.end <= offset) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return block_.end;
}

bool FrameScanner::Push(std::span<const std::uint8_t> bytes, bool last, const FrameVisitor& visit) {
  visit_ = &visit;
  stopped_ = false;
  bool going = true;
  std::size_t pos = 0;
  while (going && pos < bytes.size()) {
    // The bytes up to the end of the block that holds the next one, pushed with its time.
    const std::int64_t arrivalNs = ArrivalAt(at_);
    const std::uint64_t run = RunEnd(at_) - at_;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - pos, run));
    going = stream_.Push(bytes.subspan(pos, n), arrivalNs);
    at_ += n;
    pos += n;
  }
  if (going && last) going = stream_.Finish() && ReleaseAll();
  visit_ = nullptr;
  return going;
}

WalkEnd WalkFrames(CaptureReader& reader, FrameScanner& scanner, const FrameVisitor& visit,
                   const WalkProgress& progress, std::size_t chunkBytes) {
  if (chunkBytes < 64) chunkBytes = 64;
  std::vector<std::uint8_t> buffer(chunkBytes);
  const std::uint64_t total = reader.Size();
  std::uint64_t readAt = 0;
  while (true) {
    const std::size_t n = reader.Read(readAt, buffer);
    if (n == 0 && !reader.Error().empty()) return WalkEnd::ReadError;
    readAt += n;
    if (!scanner.Push(std::span<const std::uint8_t>(buffer.data(), n), n == 0, visit)) {
      return WalkEnd::Stopped;
    }
    if (progress && !progress(readAt, total)) return WalkEnd::Cancelled;
    if (n == 0) return WalkEnd::Done;
  }
}

WalkEnd WalkFrames(CaptureReader& reader, const FrameVisitor& visit, const WalkProgress& progress,
                   std::size_t chunkBytes) {
  FrameScanner scanner(&reader);
  return WalkFrames(reader, scanner, visit, progress, chunkBytes);
}

}  // namespace tolvane::record
