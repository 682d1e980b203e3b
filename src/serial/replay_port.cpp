// The replay port: bytes of a capture handed out at the recorded pace, or at the line's pace
// where the capture has no times, times the speed.
#include "serial/replay_port.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "serial/qt_serial_port.h"  // ParseSettings, FormatSettings

namespace tolvane::serial {
namespace {

/// Bits on the line per byte at n,8,1 (start, eight data, stop) times milliseconds per second.
constexpr std::uint64_t kBitMsPerByte = 10 * 1000;
constexpr std::int64_t kNsPerMs = 1000000;

/// `a + b` for times of any size, stopping at INT64_MAX.
std::int64_t Plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

/// The reader's reason without the file's name it starts with ("cannot open 'F': reason").
std::string ReasonOf(const std::string& error) {
  const std::size_t at = error.rfind("': ");
  return at == std::string::npos ? error : error.substr(at + 3);
}

}  // namespace

ReplayPort::ReplayPort(Clock clock)
    : clock_(std::move(clock)), baudRate_(*ParseSettings(kDefaultSettings)) {}

ReplayPort::~ReplayPort() { Close(); }

void ReplayPort::Close() {
  reader_.Close();
  state_ = State::Closed;
}

bool ReplayPort::Open() {
  Close();
  endReason_.clear();
  // The reader never blocks, not even on a FIFO with no writer.
  if (!reader_.Open(path_)) {
    lastError_ = ReasonOf(reader_.Error());
    return false;
  }
  if (reader_.IsStream()) {
    // A pipe or a device has no size and no place to jump to: only a file is a capture.
    reader_.Close();
    lastError_ = kNotAFile;
    return false;
  }
  position_ = 0;
  playNs_ = 0;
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

bool ReplayPort::HasTimes() const { return reader_.HasTimes() && reader_.BlockCount() > 0; }

std::string ReplayPort::TimesNote() const {
  if (reader_.TimesBroken()) return reader_.TimesBreakNote();
  if (HasTimes()) return {};
  return reader_.HasTimes() ? std::string("no times: the times file holds no block yet")
                            : reader_.TimesNote();
}

std::int64_t ReplayPort::DurationNs() const {
  if (!HasTimes()) return 0;
  // After a break, the bytes without a time take what the line rate gives them.
  return reader_.TimesBroken() ? PlaceNs(reader_.Size()) : reader_.DurationNs();
}

std::int64_t ReplayPort::PlaceNs(std::uint64_t played) const {
  const std::uint64_t timesEnd = reader_.TimesEndByte();
  if (reader_.TimesBroken() && played > timesEnd) {
    return Plus(reader_.DurationNs(),
                record::LineTimeNs(played - timesEnd, static_cast<std::uint32_t>(baudRate_)));
  }
  if (played == 0) return 0;
  return reader_.TimeOfByte(played - 1).value_or(reader_.DurationNs());
}

std::uint64_t ReplayPort::PlayedBytes(std::int64_t ns) const {
  const std::int64_t timed = reader_.DurationNs();
  if (!reader_.TimesBroken() || ns < timed) return reader_.ByteAtTime(Plus(ns, 1));
  // Past the last time: the bytes the line carries since then, at the rate of the settings.
  const auto since = static_cast<std::uint64_t>(ns - timed);
  const auto baud = static_cast<std::uint64_t>(baudRate_);
  constexpr std::uint64_t kSecondNs = 1'000'000'000;
  const std::uint64_t bytes = since / kSecondNs * baud / record::kBitsPerByte +
                              since % kSecondNs * baud / (record::kBitsPerByte * kSecondNs);
  return std::min(reader_.TimesEndByte() + bytes, reader_.Size());
}

std::optional<std::int64_t> ReplayPort::LastByteTimeNs() const {
  if (!HasTimes() || position_ == 0) return std::nullopt;
  return PlaceNs(position_);
}

std::vector<ReplayPort::TimedPiece> ReplayPort::TimesOf(std::uint64_t from,
                                                        std::uint64_t to) const {
  std::vector<TimedPiece> pieces;
  if (to <= from) return pieces;
  const auto piece = [&](std::uint64_t end, std::int64_t ns) {
    pieces.push_back({static_cast<std::size_t>(end - from), ns});
  };
  std::uint64_t at = from;
  if (HasTimes()) {
    const std::uint64_t timed = reader_.TimesBroken() ? std::min(to, reader_.TimesEndByte()) : to;
    for (std::size_t b = reader_.BlockOfByte(at); at < timed && b < reader_.BlockCount(); ++b) {
      const record::CaptureBlock block = reader_.Block(b);
      const std::uint64_t end = std::min(block.end, timed);
      if (end <= at) continue;
      piece(end, block.timeNs);
      at = end;
    }
    // Bytes after the last block take its time.
    if (at < timed) {
      piece(timed, reader_.DurationNs());
      at = timed;
    }
  }
  const auto baud = static_cast<std::uint64_t>(baudRate_);
  constexpr std::uint64_t kPiecesPerSecond = 20;
  const std::uint64_t step =
      std::max<std::uint64_t>(1, baud / record::kBitsPerByte / kPiecesPerSecond);
  while (at < to) {
    const std::uint64_t end = std::min(to, at + step);
    piece(end, HasTimes() ? PlaceNs(end)
                          : record::LineTimeNs(end, static_cast<std::uint32_t>(baudRate_)));
    at = end;
  }
  return pieces;
}

std::int64_t ReplayPort::PlayedNs() const {
  return std::clamp<std::int64_t>(playNs_, 0, DurationNs());
}

std::uint64_t ReplayPort::BytesDue(std::uint32_t now) {
  const std::uint32_t elapsedMs = now - lastRead_;  // wraps with the counter
  lastRead_ = now;
  if (speed_ == kFastest) return kMaxBlockBytes;
  if (HasTimes()) {
    // The recorded pace: every block whose time has come, and the bytes after the last block
    // (which have no time of their own) with it.
    std::int64_t step;
    if (__builtin_mul_overflow(std::int64_t{elapsedMs} * kNsPerMs, speed_, &step)) step = INT64_MAX;
    playNs_ = Plus(playNs_, step);
    const std::uint64_t until = PlayedBytes(playNs_);
    return until > position_ ? until - position_ : 0;
  }
  credit_ += std::uint64_t{elapsedMs} * static_cast<std::uint64_t>(baudRate_) *
             static_cast<std::uint64_t>(speed_);
  const std::uint64_t due = credit_ / kBitMsPerByte;
  if (due >= kMaxBlockBytes) {
    credit_ = 0;
    return kMaxBlockBytes;
  }
  credit_ -= due * kBitMsPerByte;
  return due;
}

std::string ReplayPort::ShrankNote() const {
  return "the file shrank to " + std::to_string(reader_.Size()) +
         " bytes while it played; played up to byte " + std::to_string(position_);
}

std::vector<std::uint8_t> ReplayPort::ReadInput() {
  std::vector<std::uint8_t> bytes;
  if (state_ != State::Playing) return bytes;
  std::uint64_t due = BytesDue(clock_());
  if (position_ + due >= reader_.Size()) {
    // At the end: look again, for bytes (and times) added meanwhile, a capture still being
    // written; then the bytes due are counted again over what is there now.
    const std::uint64_t before = reader_.Size();
    reader_.Refresh();
    if (reader_.Size() < position_) {
      End(ShrankNote());
      return bytes;
    }
    if (reader_.Size() > before && HasTimes() && speed_ != kFastest) {
      const std::uint64_t until = PlayedBytes(playNs_);
      due = until > position_ ? until - position_ : 0;
    }
  }
  due = std::min<std::uint64_t>({due, reader_.Size() - position_, kMaxBlockBytes});
  bytes.resize(static_cast<std::size_t>(due));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n =
        reader_.Read(position_ + got, std::span(bytes).subspan(got, bytes.size() - got));
    if (n == 0) {
      // A file that shrank or a failing disk: what was read is still handed over.
      bytes.resize(got);
      position_ += got;
      if (reader_.Error().empty()) {
        reader_.Refresh();
        End(ShrankNote());
      } else {
        End(ReasonOf(reader_.Error()));
      }
      return bytes;
    }
    got += n;
  }
  position_ += got;
  if (speed_ == kFastest && HasTimes() && position_ > 0) playNs_ = PlaceNs(position_);
  if (position_ >= reader_.Size()) End(kEndOfFile);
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
  reader_.Refresh();
  position_ = std::min(position, reader_.Size());
  if (HasTimes()) {
    if (reader_.TimesBroken() && position_ >= reader_.TimesEndByte()) {
      playNs_ = PlaceNs(position_);
    } else {
      // The rest of the block that holds the byte comes at that block's time.
      const std::size_t block = reader_.BlockOfByte(position_);
      playNs_ = block == 0 ? 0 : reader_.Block(block - 1).timeNs;
    }
  }
  Replay();
}

void ReplayPort::SeekTime(std::int64_t ns) {
  if (state_ == State::Closed) return;
  reader_.Refresh();
  if (!HasTimes()) return;
  playNs_ = std::clamp<std::int64_t>(ns, 0, DurationNs());
  if (reader_.TimesBroken() && playNs_ > reader_.DurationNs()) {
    // Past the times' end: the byte the line rate has reached by then.
    position_ = PlayedBytes(playNs_);
  } else {
    // The first block read at or after that time is the next to come.
    position_ = std::min(reader_.ByteAtTime(playNs_), reader_.Size());
  }
  Replay();
}

void ReplayPort::Replay() {
  if (state_ != State::Ended) return;
  endReason_.clear();
  lastError_.clear();
  lastRead_ = clock_();
  credit_ = 0;
  state_ = State::Playing;
}

void ReplayPort::End(const std::string& reason) {
  state_ = State::Ended;
  endReason_ = reason;
  if (reason != kEndOfFile) lastError_ = reason;
}

}  // namespace tolvane::serial
