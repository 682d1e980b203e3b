// The replay port: a capture file played back as a serial line, paced by an injected clock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace tolvane::serial {

/// A `SerialPort` whose line is a capture file. Each read gives the bytes that a line at the
/// rate of the settings would have carried since the previous read (10 bits a byte at n,8,1),
/// times the speed, in the file's order, each once. Pure logic over the file and the clock.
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

  explicit ReplayPort(Clock clock);
  ~ReplayPort() override;
  ReplayPort(const ReplayPort&) = delete;
  ReplayPort& operator=(const ReplayPort&) = delete;

  bool PortOpen() const override { return state_ == State::Playing; }
  /// Closes the file.
  void Close() override;
  /// Opens the file named by `SetPortName` and plays it from its first byte. A file that
  /// cannot be read leaves the port closed with the system's reason in `LastError`.
  bool Open() override;
  /// The capture file's path.
  void SetPortName(const std::string& name) override { path_ = name; }
  std::string PortName() const override { return path_; }
  bool SetSettings(const std::string& settings) override;
  std::string Settings() const override;
  /// While playing: the bytes due since the last read (at most `kMaxBlockBytes`); the read that
  /// reaches the end of the file ends the replay. Nothing in any other state.
  std::vector<std::uint8_t> ReadInput() override;
  /// A replay has no module to send to: always false.
  bool WriteOutput(std::span<const std::uint8_t> bytes) override;
  std::string LastError() const override { return lastError_; }

  State GetState() const { return state_; }
  /// Holds the replay where it is; no time passes for it until `Resume`. Only while playing.
  void Pause();
  /// Plays on from where it was paused.
  void Resume();
  /// 1, 4, 16 (any whole factor from 1 up) or `kFastest`; values below 0 are taken as 1.
  void SetSpeed(int speed) { speed_ = speed < 0 ? 1 : speed; }
  int Speed() const { return speed_; }
  /// Jumps to byte `position` (at most the file's size). A paused replay stays paused; an
  /// ended one plays again from there. Nothing while closed.
  void Seek(std::uint64_t position);
  /// The next byte to be read, and the file's size, in bytes.
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return size_; }
  /// Why the replay ended: `kEndOfFile`, or the system's reason of a failed read; empty before.
  const std::string& EndReason() const { return endReason_; }

 private:
  /// Bytes due at `now` since the last read, from the rate and the speed.
  std::size_t BytesDue(std::uint32_t now);
  void End(const std::string& reason);

  Clock clock_;
  std::string path_;
  std::int32_t baudRate_;
  int speed_ = 1;
  State state_ = State::Closed;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t lastRead_ = 0;
  /// Line time not yet turned into whole bytes, in bit-milliseconds.
  std::uint64_t credit_ = 0;
  std::string lastError_;
  std::string endReason_;
};

}  // namespace tolvane::serial
