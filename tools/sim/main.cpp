// tolvane-sim: streams the module's frames from the motion model over a pseudo-terminal, a
// serial device or stdout, paced at the line's byte rate, and reports what comes back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_link.h"
#include "rate_play.h"
#include "replay_source.h"
#include "sim/motion_model.h"
#include "sim/stream_builder.h"
#include "sim_options.h"
#include "still_options.h"
#include "timed_capture.h"
#include "tumble_options.h"

namespace {

using tolvane::simtool::Output;
using Clock = std::chrono::steady_clock;

/// The stop signal that came (SIGINT, SIGTERM or SIGHUP), 0 before one.
volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int signal) { gStop = signal; }

/// "SIGTERM" and the like, for the last line.
const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

speed_t SpeedFor(unsigned long baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

// Raw mode, so the line carries the bytes unchanged and never echoes them back.
bool MakeRaw(int fd, std::optional<unsigned long> baud) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  if (baud) {
    const speed_t speed = SpeedFor(*baud);
    if (speed != B0) {
      cfsetispeed(&tio, speed);
      cfsetospeed(&tio, speed);
    }
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Recognises the calibration commands in what arrives on the line; reports everything else as
// hex. A command's start cut off at the end of a read waits for the rest, however long that
// takes; it is reported as plain bytes once what follows shows it is not a command, or at exit.
class CommandScanner {
 public:
  void Feed(const std::uint8_t* data, std::size_t size) {
    held_.insert(held_.end(), data, data + size);
    Scan(false);
  }
  // Reports a held command start as plain bytes.
  void Flush() { Scan(true); }
  bool Holding() const { return !held_.empty(); }

 private:
  static constexpr std::uint8_t kImu[4] = {0xD6, 0x6D, 0x10, 0x10};
  static constexpr std::uint8_t kMag[4] = {0xD6, 0x6D, 0x11, 0x11};

  static bool Prefix(const std::vector<std::uint8_t>& bytes, const std::uint8_t (&command)[4]) {
    const std::size_t n = bytes.size() < 4 ? bytes.size() : 4;
    return std::memcmp(bytes.data(), command, n) == 0;
  }

  void Scan(bool final) {
    std::size_t pos = 0;
    std::vector<std::uint8_t> window;
    while (pos < held_.size()) {
      window.assign(held_.begin() + static_cast<std::ptrdiff_t>(pos),
                    held_.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 4, held_.size())));
      const bool imu = Prefix(window, kImu), mag = Prefix(window, kMag);
      if (window.size() == 4 && (imu || mag)) {
        ReportOther();
        std::fprintf(stderr, "calibration command: %s\n",
                     imu ? "IMU (D6 6D 10 10)" : "magnetometer (D6 6D 11 11)");
        pos += 4;
        continue;
      }
      if (window.size() < 4 && (imu || mag) && !final) break;
      other_.push_back(held_[pos++]);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos));
    ReportOther();
  }

  void ReportOther() {
    if (other_.empty()) return;
    std::string line = "received:";
    char hex[4];
    for (std::uint8_t b : other_) {
      std::snprintf(hex, sizeof hex, " %02X", b);
      line += hex;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    other_.clear();
  }

  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> other_;
};

// Frames waiting for the line. Writes are offered up to frame boundaries, so the stream is only
// ever cut where the line itself took part of a write; the rest of a cut frame goes first.
class Outbox {
 public:
  /// `raw`: the bytes are a capture's, not whole frames; every byte counts as a unit of its own.
  explicit Outbox(bool raw) : raw_(raw) {}

  std::size_t size() const { return bytes_.size() - start_; }
  bool midFrame() const { return frameLeft_ > 0; }
  const std::uint8_t* data() const { return bytes_.data() + start_; }

  void Add(const std::vector<std::uint8_t>& frames) {
    bytes_.insert(bytes_.end(), frames.begin(), frames.end());
  }

  // How many bytes to write within `budget`: the rest of a cut frame (whatever the budget),
  // then as many whole frames as fit.
  std::size_t Offer(std::size_t budget) const {
    if (raw_) return std::min(size(), budget);
    std::size_t n = frameLeft_;
    while (start_ + n < bytes_.size()) {
      const std::size_t length = LengthAt(start_ + n);
      if (n + length > budget) break;
      n += length;
    }
    return n;
  }

  // Drops everything; returns how many frames that was (the rest of a cut one counts).
  std::size_t Clear() {
    const std::size_t frames = Consume(size());
    frameLeft_ = 0;
    return frames;
  }

  // Drops the first `n` bytes, which the line has taken; returns how many frames they ended.
  std::size_t Consume(std::size_t n) {
    std::size_t ended = raw_ ? n : 0;
    std::size_t pos = start_;
    std::size_t left = n;
    if (raw_) left = 0;
    const std::size_t first = std::min(left, frameLeft_);
    if (first > 0 && first == frameLeft_) ++ended;
    frameLeft_ -= first;
    left -= first;
    pos += first;
    while (left > 0) {
      const std::size_t length = LengthAt(pos);
      if (left < length) {
        frameLeft_ = length - left;
        break;
      }
      left -= length;
      pos += length;
      ++ended;
    }
    start_ += n;
    if (start_ == bytes_.size()) {
      bytes_.clear();
      start_ = 0;
    } else if (start_ > bytes_.size() / 2) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    return ended;
  }

 private:
  // Length of the frame starting at `pos`; only whole frames are ever added.
  std::size_t LengthAt(std::size_t pos) const {
    const std::uint8_t typeByte = bytes_[pos + tolvane::decode::kTypeOffset];
    for (std::size_t i = 0; i < tolvane::decode::kFrameTypeCount; ++i) {
      const auto type = static_cast<tolvane::decode::FrameType>(i);
      if (tolvane::decode::TypeByte(type) == typeByte) return tolvane::decode::FrameLength(type);
    }
    return 1;  // not reached
  }

  bool raw_;
  std::vector<std::uint8_t> bytes_;
  std::size_t start_ = 0;
  std::size_t frameLeft_ = 0;  // bytes still to write of a frame the line took only part of
};

// The last line on stderr: what went out, in plain words; frames really lost apart from frames
// that only found nobody reading.
std::string ExitSummary(std::uint64_t sent, std::uint64_t bytes, std::uint64_t garbled,
                        std::uint64_t unread, std::uint64_t lost, unsigned long baud,
                        bool outputClosed) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string line = "sent " + n(sent) + (sent == 1 ? " frame" : " frames") + " in " + n(bytes) +
                     (bytes == 1 ? " byte" : " bytes");
  if (garbled > 0) line += ", " + n(garbled) + " of them garbled by the other side's wrong rate";
  if (unread > 0) {
    line += "; " + n(unread) + (unread == 1 ? " frame was" : " frames were") +
            " not sent while nothing read the terminal";
  }
  if (lost > 0) {
    line += "; " + n(lost) + (lost == 1 ? " frame" : " frames") + " lost: " + std::to_string(baud) +
            " baud cannot carry the mix";
  }
  if (outputClosed) line += "; the output was closed";
  return line;
}

// The last line on stderr after a replay; `stoppedBy` is the stop signal that ended it before
// its end, or 0.
std::string ReplaySummary(const std::string& path, std::uint64_t played, std::uint64_t garbled,
                          bool toTheEnd, int stoppedBy, bool outputClosed) {
  std::string line = "played " + std::to_string(played) + (played == 1 ? " byte" : " bytes") +
                     " of '" + path + "'" + (toTheEnd ? ", to its end" : "");
  if (!toTheEnd && stoppedBy != 0) line += "; stopped by " + std::string(SignalName(stoppedBy));
  if (garbled > 0)
    line += ", " + std::to_string(garbled) + " of them garbled by the other side's wrong rate";
  if (outputClosed) line += "; the output was closed";
  return line;
}

// Whether a program has the slave side of the pseudo-terminal `master` open.
bool PeerOpen(int master) {
  pollfd p{master, POLLIN, 0};
  return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

// Drops what the last program on the terminal `name` left unread.
void DropUnread(const std::string& name) {
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  tcflush(fd, TCIFLUSH);
  close(fd);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `--out FILE`: the chosen module's line written at once with its times.
int WriteCaptureFile(const tolvane::simtool::Options& options) {
  if (options.still) {
    tolvane::sim::StillStream still(*options.still, options.mix, options.seed);
    return tolvane::simtool::WriteTimedCapture(
        options.file, options.baud, *options.duration,
        [&](double t, std::vector<std::uint8_t>& out) { still.AppendUntil(t, out); });
  }
  tolvane::sim::StreamBuilder builder(tolvane::sim::MotionModel(options.seed), options.mix);
  if (options.tumble) {
    const tolvane::sim::TumbleModel tumble(*options.tumble, options.seed);
    builder.SetSource([tumble](double t) { return tumble.Reading(t); });
  }
  return tolvane::simtool::WriteTimedCapture(
      options.file, options.baud, *options.duration,
      [&](double t, std::vector<std::uint8_t>& out) { builder.AppendUntil(t, out); });
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) is a write error like any other, in every mode: one
  // line, exit 1.
  std::signal(SIGPIPE, SIG_IGN);
  const tolvane::simtool::Options options = tolvane::simtool::ParseOptions(argc, argv);
  if (options.output == Output::File) return WriteCaptureFile(options);
  if (options.still && options.output == Output::Stdout && options.duration)
    return tolvane::simtool::WriteStillCapture(options);
  // Caught before the capture is opened: a stop while the replay waits for a FIFO's first
  // bytes is told as a stop.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a signal ends the wait in poll at once
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  const bool replaying = !options.replay.empty();
  tolvane::simtool::ReplaySource replay;
  if (replaying) {
    std::string error;
    if (!replay.Open(options.replay, error)) {
      std::fprintf(stderr, "tolvane-sim: %s\n", error.c_str());
      return 2;
    }
    if (!replay.HasTimes()) {
      const std::string& note = replay.TimesNote();
      std::fprintf(stderr, "tolvane-sim: %s%s paced at the line rate\n", note.c_str(),
                   note == "no times" ? ":" : ";");
    } else if (const std::string note = replay.TimesBreakNote(); !note.empty()) {
      std::fprintf(stderr, "tolvane-sim: %s; the rest paced at the line rate\n", note.c_str());
    }
  }

  int outFd = -1;    // where the frames go
  int inFd = -1;     // where the line's incoming bytes are read, or -1
  int slaveFd = -1;  // our own hold on the pty's slave side while replaying, so data buffers
  std::string ptyName;
  tolvane::simtool::PtyLink link;
  std::optional<tolvane::simtool::RatePlay> ratePlay;  // on the pseudo-terminal only
  switch (options.output) {
    case Output::Pty: {
      int master = -1;
      if (openpty(&master, &slaveFd, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "tolvane-sim: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return 1;
      }
      if (!MakeRaw(slaveFd, std::nullopt)) {
        std::fprintf(stderr, "tolvane-sim: cannot set raw mode: %s\n", std::strerror(errno));
        return 1;
      }
      SetNonBlocking(master);
      char name[256];
      if (ttyname_r(slaveFd, name, sizeof name) != 0) {
        std::fprintf(stderr, "tolvane-sim: cannot name the pseudo-terminal\n");
        return 1;
      }
      if (!options.link.empty()) {
        std::string error;
        if (!link.Make(options.link, name, error)) {
          std::fprintf(stderr, "tolvane-sim: %s\n", error.c_str());
          return 2;
        }
      }
      ptyName = name;
      ratePlay.emplace(master, replaying ? slaveFd : -1, options.baud);
      if (!replaying) {
        // A live module's line keeps nothing for a port that nobody has open. Without a hold
        // of our own on the slave side, the master shows when nobody has it open.
        close(slaveFd);
        slaveFd = -1;
      }
      std::printf("%s\n", name);
      std::fflush(stdout);
      outFd = inFd = master;
      break;
    }
    case Output::Device: {
      const int fd = open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        std::fprintf(stderr, "tolvane-sim: cannot open %s: %s\n", options.device.c_str(),
                     std::strerror(errno));
        return 1;
      }
      if (isatty(fd)) {
        if (!MakeRaw(fd, options.baud))
          std::fprintf(stderr, "tolvane-sim: warning: cannot set raw mode on %s: %s\n",
                       options.device.c_str(), std::strerror(errno));
        else if (SpeedFor(options.baud) == B0)
          std::fprintf(stderr,
                       "tolvane-sim: note: %lu is not a standard rate; the device "
                       "keeps its own, output is still paced at %lu bytes/s\n",
                       options.baud, options.baud / 10);
      }
      outFd = inFd = fd;
      break;
    }
    case Output::Stdout:
      outFd = STDOUT_FILENO;
      break;
    case Output::File:  // written at once above
      return 2;
  }

  const double bytesPerSecond = static_cast<double>(options.baud) / 10.0;
  if (!replaying && options.mix.BytesPerSecond() > bytesPerSecond) {
    std::fprintf(stderr,
                 "tolvane-sim: warning: the mix needs %.0f bytes/s but %lu baud carries %.0f; "
                 "frames will be dropped\n",
                 options.mix.BytesPerSecond(), options.baud, bytesPerSecond);
  }

  tolvane::sim::StreamBuilder builder(tolvane::sim::MotionModel(options.seed), options.mix);
  if (options.tumble) {
    const tolvane::sim::TumbleModel tumble(*options.tumble, options.seed);
    builder.SetSource([tumble](double t) { return tumble.Reading(t); });
    // A capture of a known length needs no pacing.
    if (options.output == Output::Stdout && options.duration)
      return tolvane::simtool::WriteAtOnce(builder, *options.duration);
  }
  std::optional<tolvane::sim::StillStream> still;
  if (options.still) still.emplace(*options.still, options.mix, options.seed);
  CommandScanner scanner;

  // Bytes built but not yet written; new frames are dropped while it holds this much, so the
  // stream stays frame-aligned and never falls more than a moment behind.
  const std::size_t pendingLimit =
      std::max<std::size_t>(1024, static_cast<std::size_t>(bytesPerSecond / 4));
  Outbox outbox(replaying);
  std::vector<std::uint8_t> lineBytes;  // taken from the outbox and garbled, not yet written
  std::vector<std::uint8_t> chunk;

  constexpr auto kTick = std::chrono::milliseconds(10);
  constexpr double kDrainSeconds = 2.0;  // to write what is left after --duration
  constexpr double kStopSeconds = 1.0;   // to finish a cut frame after a stop signal
  const double burst = std::max(64.0, bytesPerSecond * 0.02);
  double tokens = 0.0;  // bytes the line may carry now

  // Frames wholly written, and of them those garbled by a wrong rate; frames never put on the
  // line because nothing read it (the terminal's buffer was full), and frames lost because the
  // line was taking bytes but its rate could not carry the mix.
  std::uint64_t framesSent = 0, framesGarbled = 0, framesUnread = 0, framesLost = 0;
  std::uint64_t bytesWritten = 0;
  bool lineRefusing = false;  // the line took no bytes when last offered some
  bool outputClosed = false;
  bool writeBlocked = false;  // the last write found no room; wait for the next tick
  bool readEnabled = inFd >= 0;

  const Clock::time_point start = Clock::now();
  Clock::time_point lastTokens = start;
  Clock::time_point nextTick = start;
  std::optional<Clock::time_point> stopDeadline;
  std::optional<Clock::time_point> replayEnd;  // when the last byte of the capture was written
  // The motion model on the pseudo-terminal: whether a program had the terminal open.
  const bool liveTerminal = options.output == Output::Pty && !replaying;
  bool peerWasOpen = false;

  while (!outputClosed) {
    const Clock::time_point now = Clock::now();
    const double elapsed = Seconds(now - start);
    if (gStop) {
      // Stop, once the frame the line is in the middle of has been written out.
      if (!stopDeadline)
        stopDeadline = now + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(kStopSeconds));
      if (!outbox.midFrame() || now >= *stopDeadline) break;
    }
    const double streamEnd = options.duration ? std::min(elapsed, *options.duration) : elapsed;

    if (now >= nextTick) {
      // Ticks on the start's 10 ms grid, not 10 ms after each wake-up: a wake-up comes up to a
      // millisecond late (the poll's wait is whole milliseconds), and ticks counted from it
      // drift, so that the frames due went out a varying part of their period late.
      while (nextTick <= now) nextTick += kTick;
      writeBlocked = false;
      if (inFd >= 0) readEnabled = true;
      if (ratePlay) ratePlay->Check();
    }

    // While nobody has the terminal open, nothing is sent; what the last program left unread
    // goes when it closes, so the next one starts on fresh frames as on a real line.
    const bool lineIdle = liveTerminal && !PeerOpen(outFd);
    if (lineIdle && peerWasOpen) {
      DropUnread(ptyName);
      framesUnread += outbox.Clear();
      lineBytes.clear();
    }
    peerWasOpen = !lineIdle;

    if (replaying && !gStop && outbox.size() < pendingLimit) {
      // The capture's next bytes, as fast as the line takes them (with times, each block once
      // its time has come): none is ever dropped.
      chunk.clear();
      std::string error;
      const auto sinceStart =
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
      if (!replay.Read(pendingLimit - outbox.size(), chunk, error, sinceStart)) {
        std::fprintf(stderr, "tolvane-sim: %s\n", error.c_str());
        return 2;
      }
      outbox.Add(chunk);
    }
    // New frames up to now.
    if (!replaying && !gStop) {
      chunk.clear();
      const std::size_t frames =
          still ? still->AppendUntil(streamEnd, chunk) : builder.AppendUntil(streamEnd, chunk);
      if (frames > 0) {
        if (lineIdle) {
          framesUnread += frames;
        } else if (outbox.size() < pendingLimit) {
          outbox.Add(chunk);
        } else {
          (lineRefusing ? framesUnread : framesLost) += frames;
        }
      }
    }

    if (replaying && replay.AtEnd() && outbox.size() == 0 && lineBytes.empty()) {
      // The end of the file: once the other side has read the terminal empty (bytes left in it
      // when it closes would never arrive), or a while after the last write if it does not.
      // The count of unread bytes lags a write by a moment, so it is trusted only a little
      // after the last one.
      if (!replayEnd) replayEnd = now;
      int unread = 0;
      const double since = Seconds(now - *replayEnd);
      if (slaveFd < 0 || since >= kDrainSeconds ||
          (since >= 0.05 && ioctl(slaveFd, TIOCINQ, &unread) == 0 && unread == 0))
        break;
    }
    const bool finished = options.duration && elapsed >= *options.duration;
    if (finished && outbox.size() == 0 && lineBytes.empty()) break;
    if (finished && elapsed >= *options.duration + kDrainSeconds) {
      std::fprintf(stderr, "tolvane-sim: the line did not take the last %zu bytes\n",
                   outbox.size());
      break;
    }

    tokens = std::min(burst, tokens + Seconds(now - lastTokens) * bytesPerSecond);
    lastTokens = now;

    const std::size_t offer = outbox.Offer(static_cast<std::size_t>(tokens));
    const bool wantWrite = (offer > 0 || !lineBytes.empty()) && !writeBlocked && !lineIdle;
    pollfd fds[2];
    nfds_t count = 0;
    int outIndex = -1, inIndex = -1;
    if (wantWrite) {
      fds[count] = {outFd, POLLOUT, 0};
      outIndex = static_cast<int>(count++);
    }
    if (readEnabled && !gStop) {
      if (inFd == outFd && outIndex >= 0) {
        fds[outIndex].events |= POLLIN;
        inIndex = outIndex;
      } else {
        fds[count] = {inFd, POLLIN, 0};
        inIndex = static_cast<int>(count++);
      }
    }

    // Wait until the next tick, or until the line can take bytes we may send now.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now());
    const int timeoutMs = static_cast<int>(std::max<long long>(0, wait.count()));
    const int ready = poll(fds, count, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tolvane-sim: poll failed: %s\n", std::strerror(errno));
      return 1;
    }

    bool progressed = false;
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::uint8_t buffer[512];
      const ssize_t got = read(inFd, buffer, sizeof buffer);
      if (got > 0) {
        std::vector<std::uint8_t> received(buffer, buffer + got);
        if (ratePlay) ratePlay->Incoming(received);
        scanner.Feed(received.data(), received.size());
        progressed = true;
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of input, or EIO on a pty master with no one on the other side: stop reading
        // until the next tick instead of spinning on it.
        readEnabled = false;
      }
    }

    if (outIndex >= 0 && (fds[outIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // At the other side's wrong rate the module's bytes leave the outbox as they are paced,
      // and what the other side reads of them goes out as it can. The rate is read again
      // right before, so no byte goes out at a rate just changed.
      if (ratePlay) ratePlay->Check();
      if (lineBytes.empty() && offer > 0 && ratePlay && ratePlay->Garbling()) {
        ratePlay->Garble(std::span(outbox.data(), offer), lineBytes);
        const std::size_t frames = outbox.Consume(offer);
        framesSent += frames;
        framesGarbled += frames;
        tokens = std::max(0.0, tokens - static_cast<double>(offer));
        progressed = true;
      }
      const bool garbled = !lineBytes.empty();
      const std::uint8_t* data = garbled ? lineBytes.data() : outbox.data();
      const std::size_t size = garbled ? lineBytes.size() : offer;
      const ssize_t put = size > 0 ? write(outFd, data, size) : 0;
      if (put > 0) lineRefusing = false;
      if (put > 0 && garbled) {
        lineBytes.erase(lineBytes.begin(), lineBytes.begin() + put);
        bytesWritten += static_cast<std::uint64_t>(put);
        progressed = true;
      } else if (put > 0) {
        if (ratePlay) ratePlay->Passed(std::span(data, static_cast<std::size_t>(put)));
        framesSent += outbox.Consume(static_cast<std::size_t>(put));
        bytesWritten += static_cast<std::uint64_t>(put);
        tokens = std::max(0.0, tokens - static_cast<double>(put));
        progressed = true;
      } else if (put < 0 && options.output == Output::Stdout && errno != EAGAIN && errno != EINTR) {
        // A full disk, a reader that went away: standard output takes nothing more, and
        // waiting would only say "not sent" for ever.
        std::fprintf(stderr, "tolvane-sim: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
      } else if (put < 0 && errno == EPIPE) {
        outputClosed = true;  // the reader of stdout or the device has gone for good
      } else if (put < 0 && errno != EINTR) {
        // EAGAIN: the buffer is full; EIO: no one has the pty open. Keep the bytes and try
        // again next tick.
        writeBlocked = true;
        lineRefusing = true;
      }
    } else if (outIndex >= 0) {
      lineRefusing = true;  // not writable: the terminal's buffer is full
    }

    // A descriptor that reports only hang-up or error must not turn the loop into a spin.
    if (ready > 0 && !progressed) {
      if (inIndex >= 0 && !(fds[inIndex].revents & POLLIN)) readEnabled = false;
      if (outIndex >= 0) writeBlocked = true;
    }
  }

  std::fprintf(stderr, "tolvane-sim: %s\n",
               replaying ? ReplaySummary(options.replay, framesSent, framesGarbled,
                                         replay.AtEnd() && outbox.size() == 0, gStop, outputClosed)
                               .c_str()
                         : ExitSummary(framesSent, bytesWritten, framesGarbled, framesUnread,
                                       framesLost, options.baud, outputClosed)
                               .c_str());
  if (scanner.Holding()) scanner.Flush();
  if (outFd >= 0 && outFd != STDOUT_FILENO) close(outFd);
  if (slaveFd >= 0) close(slaveFd);
  return 0;
}
