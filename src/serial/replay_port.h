// The replay port: a capture file played back as a serial line, paced by an injected clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "record/capture_reader.h"
#include "serial/serial_port.h"

namespace tolvane::serial {

/// A `SerialPort` whose line is a capture file, read through `record::CaptureReader` (either
/// name of a capture). Where the capture has times, each read gives every block whose recorded
/// time has come on the replay's own clock, which runs at the speed times the clock's (x1 is
/// the recorded pace). Without times, each read gives the bytes that a line at the rate of the
/// settings would have carried since the previous read (10 bits a byte at n,8,1), times the
/// speed. Either way in the file's order, each once. Pure logic over the files and the clock.
///
/// States: closed until `Open`; then playing, paused or ended. `PortOpen` is true only while
/// playing, so a paused or ended replay reads like a line that is closed for the moment: the
/// receive tick neither reads it nor moves the history on. At the end of the file the read that
/// gives the last bytes ends the replay (no loop), and `EndReason` says why it ended.
///
/// `Seek` jumps to another byte of the file: the bytes before the jump and after it are not one
/// stream, so the receiver must drop the bytes it keeps of a cut frame, as after a port change.
class ReplayPort final : public SerialPort {
 public:
  /// Milliseconds from any start, wrapping at 2^32 (the tick's counter).
  using Clock = std::function<std::uint32_t()>;

  enum class State { Closed, Playing, Paused, Ended };

  /// The speed that gives every read `kMaxBlockBytes`, whatever the time since the last one.
  static constexpr int kFastest = 0;
  /// The most bytes one read gives, in bytes; time beyond it (a stalled program) is not made up.
  static constexpr std::size_t kMaxBlockBytes = 256 * 1024;
  /// The reason of an end at the end of the file.
  static constexpr const char* kEndOfFile = "end of the file";
  /// Why a path that names a pipe, a device or a socket is not opened.
  static constexpr const char* kNotAFile = "not a regular file (a capture is a file)";

  explicit ReplayPort(Clock clock);
  ~ReplayPort() override;
  ReplayPort(const ReplayPort&) = delete;
  ReplayPort& operator=(const ReplayPort&) = delete;

  bool PortOpen() const override { return state_ == State::Playing; }
  /// Closes the file.
  void Close() override;
  /// Opens the file named by `SetPortName` and plays it from its first byte, never blocking
  /// (a FIFO with no writer is refused at once). A path that cannot be read, or that is not a
  /// regular file, leaves the port closed with the reason in `LastError`.
  bool Open() override;
  /// The capture file's path.
  void SetPortName(const std::string& name) override { path_ = name; }
  std::string PortName() const override { return path_; }
  bool SetSettings(const std::string& settings) override;
  std::string Settings() const override;
  /// While playing: the bytes due since the last read (at most `kMaxBlockBytes`). At the end of
  /// the file it looks at the file's size again: bytes added meanwhile are played on; when none
  /// were, the read that reaches the end ends the replay, and a file that shrank below the place
  /// played ends it with a note that says so. Nothing in any other state.
  std::vector<std::uint8_t> ReadInput() override;
  /// A replay has no module to send to: always false.
  bool WriteOutput(std::span<const std::uint8_t> bytes) override;
  std::string LastError() const override { return lastError_; }

  State GetState() const { return state_; }
  /// Holds the replay where it is; no time passes for it until `Resume`. Only while playing.
  void Pause();
  /// Plays on from where it was paused.
  void Resume();
  /// True when the capture has times with at least one block: the replay keeps the recorded
  /// pace. Otherwise `TimesNote` says why not ("no times", a bad times file ...). Where the
  /// times break ("times end at byte N of M (reason)", then also `TimesNote`), the bytes after
  /// the break follow the last time at the rate of the settings, as without times.
  bool HasTimes() const;
  std::string TimesNote() const;
  /// With times: the capture's time played (ns since the recording's start, within the
  /// length) and the length (the last block's time; after a break in the times, that plus
  /// the bytes after the break at the rate of the settings); 0 without times.
  std::int64_t PlayedNs() const;
  std::int64_t DurationNs() const;
  /// With times: the capture's time of the last byte read (ns since the recording's start);
  /// nothing without times or before the first byte.
  std::optional<std::int64_t> LastByteTimeNs() const;
  /// Bytes of the file and the capture's time at which the last of them arrived.
  struct TimedPiece {
    std::size_t end = 0;      ///< bytes from the stretch's start to the piece's end
    std::int64_t timeNs = 0;  ///< ns since the recording's start
  };
  /// The file's bytes [`from`, `to`) cut where the capture has them arrive, whatever the speed:
  /// one piece per recorded block they touch, at that block's time; bytes without a time (no
  /// times, or after a break in them) at the time the line of the settings' rate ends them on
  /// (from the recording's start, or from the times' end), in pieces of 50 ms of that line.
  /// For the frame stream, which times frames by their arrival. Empty when `to <= from`.
  std::vector<TimedPiece> TimesOf(std::uint64_t from, std::uint64_t to) const;
  /// 1, 4, 16 (any whole factor from 1 up) or `kFastest`; values below 0 are taken as 1.
  void SetSpeed(int speed) { speed_ = speed < 0 ? 1 : speed; }
  int Speed() const { return speed_; }
  /// Jumps to byte `position` (at most the file's size, looked at again). A paused replay stays
  /// paused; an ended one plays again from there. Nothing while closed.
  void Seek(std::uint64_t position);
  /// With times: jumps to `ns` of the capture's time (within its length); the next bytes are
  /// those of the first block read at or after it. Otherwise nothing. Paused stays paused; an
  /// ended replay plays again from there.
  void SeekTime(std::int64_t ns);
  /// The next byte to be read, and the file's size as last looked at, in bytes.
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return reader_.Size(); }
  /// Why the replay ended: `kEndOfFile`, or the system's reason of a failed read; empty before.
  const std::string& EndReason() const { return endReason_; }

 private:
  /// Bytes due at `now` since the last read, from the times or the rate, and the speed.
  std::uint64_t BytesDue(std::uint32_t now);
  /// With times: the capture's time at which the first `played` bytes have gone.
  std::int64_t PlaceNs(std::uint64_t played) const;
  /// With times: how many bytes have gone once the replay's clock is at `ns`.
  std::uint64_t PlayedBytes(std::int64_t ns) const;
  void End(const std::string& reason);
  /// An ended replay plays again after a jump.
  void Replay();
  std::string ShrankNote() const;

  Clock clock_;
  std::string path_;
  std::int32_t baudRate_;
  int speed_ = 1;
  State state_ = State::Closed;
  record::CaptureReader reader_;
  std::uint64_t position_ = 0;
  /// The replay's place on the capture's clock, in ns since the recording's start.
  std::int64_t playNs_ = 0;
  std::uint32_t lastRead_ = 0;
  /// Line time not yet turned into whole bytes, in bit-milliseconds.
  std::uint64_t credit_ = 0;
  std::string lastError_;
  std::string endReason_;
};

}  // namespace tolvane::serial
