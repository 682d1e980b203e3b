// The capture writer against real files: every byte in order, and each kind of write error
// stopping it with the system's reason while keeping what was written.
#include "record/capture_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

#include "record/capture_reader.h"

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-record-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

/// A times file as the format document lays it out, read without the writer's code.
struct Times {
  std::string magic;
  std::uint32_t version = 0;
  std::uint32_t lineRate = 0;
  std::int64_t wallStartNs = 0;
  std::uint64_t reserved = 0;
  std::vector<std::pair<std::uint64_t, std::int64_t>> records;  // (end, time ns)
  std::size_t cutBytes = 0;                                     // after the last whole record
};

Times ReadTimes(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  Times times;
  if (bytes.size() < 32) return times;
  times.magic.assign(bytes.begin(), bytes.begin() + 8);
  times.version = static_cast<std::uint32_t>(LittleEndian(bytes, 8, 4));
  times.lineRate = static_cast<std::uint32_t>(LittleEndian(bytes, 12, 4));
  times.wallStartNs = static_cast<std::int64_t>(LittleEndian(bytes, 16, 8));
  times.reserved = LittleEndian(bytes, 24, 8);
  std::size_t at = 32;
  for (; at + 16 <= bytes.size(); at += 16) {
    times.records.emplace_back(LittleEndian(bytes, at, 8),
                               static_cast<std::int64_t>(LittleEndian(bytes, at + 8, 8)));
  }
  times.cutBytes = bytes.size() - at;
  return times;
}

/// A clock the test moves by hand, in nanoseconds.
struct HandClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<std::int64_t()> Function() const {
    return [ns = ns] { return ns->load(); };
  }
  void Advance(std::chrono::nanoseconds by) { ns->fetch_add(by.count()); }
};

CaptureWriter::Options With(CaptureWriter::Create create) {
  CaptureWriter::Options options;
  options.create = create;
  return options;
}

/// Blocks of every size from 0 to a few kilobytes, every byte value among them.
std::vector<std::vector<std::uint8_t>> Blocks(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::uint8_t>> blocks;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> block(random() % 4000);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    blocks.push_back(std::move(block));
  }
  return blocks;
}

TEST(CaptureWriter, FileHoldsExactlyTheBytesInOrderAndTheTimesOfEveryBlock) {
  TempDir dir;
  const fs::path path = dir.Path() / "capture.bin";
  std::ofstream(path) << "an older file of the same name";
  std::vector<std::uint8_t> expected;
  std::vector<std::pair<std::uint64_t, std::int64_t>> records;
  HandClock clock;
  clock.Advance(std::chrono::hours(100));  // the clock's own start is not the recording's
  CaptureWriter::Options options = With(CaptureWriter::Create::Overwrite);
  options.lineRate = 921600;
  options.wallStartNs = 1'798'000'000'123'456'789;
  options.monotonicNs = clock.Function();
  options.queueLimitAge = std::chrono::hours(1000);  // the hand clock runs ahead of the worker
  {
    CaptureWriter writer(path.string(), options);
    ASSERT_TRUE(writer.IsOpen()) << writer.OpenError();
    EXPECT_EQ(writer.TimesPath(), path.string() + ".times");
    std::int64_t ns = 0;
    for (auto& block : Blocks(300, 7)) {
      // Reads 50 ms apart, a few of them late; an empty read leaves no record.
      const std::int64_t step = 50'000'000 + (block.size() % 7 == 0 ? 1'300'000'000 : 0);
      clock.Advance(std::chrono::nanoseconds(step));
      ns += step;
      expected.insert(expected.end(), block.begin(), block.end());
      if (!block.empty()) records.emplace_back(expected.size(), ns);
      writer.Write(std::move(block));
    }
    EXPECT_EQ(writer.BytesAccepted(), expected.size());
    // The worker writes while the owner goes on; the file grows before any stop.
    EXPECT_TRUE(WaitFor([&] { return writer.BytesWritten() == expected.size(); }, 3000));
    writer.Write({0xA7, 0x00, 0xFF});
    expected.insert(expected.end(), {0xA7, 0x00, 0xFF});
    records.emplace_back(expected.size(), ns);  // no time passed: the same time again
    // The destructor stops: what is still queued is written before the file closes.
  }
  EXPECT_EQ(ReadFile(path), expected);
  const Times times = ReadTimes(path.string() + ".times");
  EXPECT_EQ(times.magic, "TLVTIMES");
  EXPECT_EQ(times.version, 1u);
  EXPECT_EQ(times.lineRate, 921600u);
  EXPECT_EQ(times.wallStartNs, 1'798'000'000'123'456'789);
  EXPECT_EQ(times.reserved, 0u);
  EXPECT_EQ(times.cutBytes, 0u);
  EXPECT_EQ(times.records, records);
}

TEST(CaptureWriter, TheCapturesReaderFindsEveryBlockAtItsTimeByEitherName) {
  TempDir dir;
  const fs::path path = dir.Path() / "capture.bin";
  HandClock clock;
  CaptureWriter::Options options;
  options.lineRate = 115200;
  options.wallStartNs = 1'798'000'000'000'000'000;
  options.monotonicNs = clock.Function();
  // The hand clock runs ahead of the worker: no block may count as waiting too long.
  options.queueLimitAge = std::chrono::hours(1000);
  std::vector<std::uint8_t> bytes;
  std::vector<CaptureBlock> blocks;
  {
    CaptureWriter writer(path.string(), options);
    ASSERT_TRUE(writer.IsOpen());
    for (auto& block : Blocks(40, 11)) {
      clock.Advance(std::chrono::milliseconds(block.size() % 2 ? 50 : 3000));
      if (!block.empty()) {
        blocks.push_back({bytes.size(), bytes.size() + block.size(), clock.ns->load()});
      }
      bytes.insert(bytes.end(), block.begin(), block.end());
      writer.Write(std::move(block));
    }
  }
  for (const fs::path& name : {path, fs::path(path.string() + ".times")}) {
    SCOPED_TRACE(name.string());
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(name.string())) << reader.Error();
    ASSERT_TRUE(reader.HasTimes()) << reader.TimesNote();
    EXPECT_EQ(reader.LineRate(), 115200u);
    EXPECT_EQ(reader.WallStartNs(), 1'798'000'000'000'000'000);
    ASSERT_EQ(reader.BlockCount(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(reader.Block(i), blocks[i]) << i;
    std::vector<std::uint8_t> read(bytes.size());
    EXPECT_EQ(reader.Read(0, read), bytes.size());
    EXPECT_EQ(read, bytes);
  }
}

TEST(CaptureWriter, ExistingFilesAreLeftAloneUnlessOverwriting) {
  using Create = CaptureWriter::Create;
  using Failure = CaptureWriter::OpenFailure;
  enum class There { Nothing, Bytes, EmptyBytes, TimesOnly };
  struct Case {
    Create create;
    There there;
    Failure failure;  // None: the recording starts
    const char* reasonEnd;
  };
  const std::vector<Case> cases = {
      {Create::Exclusive, There::Nothing, Failure::None, ""},
      {Create::Exclusive, There::Bytes, Failure::Exists, "capture.bin: File exists"},
      {Create::Exclusive, There::EmptyBytes, Failure::Exists, "capture.bin: File exists"},
      {Create::Exclusive, There::TimesOnly, Failure::Exists, "capture.bin.times: File exists"},
      {Create::RefuseNonEmpty, There::Nothing, Failure::None, ""},
      {Create::RefuseNonEmpty, There::Bytes, Failure::Exists,
       "capture.bin: the file exists and holds bytes"},
      {Create::RefuseNonEmpty, There::EmptyBytes, Failure::None, ""},
      {Create::RefuseNonEmpty, There::TimesOnly, Failure::Exists,
       "capture.bin.times: the file exists and holds bytes"},
      {Create::Overwrite, There::Bytes, Failure::None, ""},
      {Create::Overwrite, There::TimesOnly, Failure::None, ""},
  };
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.create) * 10 + static_cast<int>(c.there));
    TempDir dir;
    const fs::path path = dir.Path() / "capture.bin";
    const fs::path timesPath = dir.Path() / "capture.bin.times";
    if (c.there == There::Bytes) std::ofstream(path) << "old";
    if (c.there == There::EmptyBytes) std::ofstream{path};
    if (c.there == There::TimesOnly) std::ofstream(timesPath) << "old";
    {
      CaptureWriter writer(path.string(), With(c.create));
      EXPECT_EQ(writer.Failure(), c.failure);
      EXPECT_EQ(writer.IsOpen(), c.failure == Failure::None);
      if (c.failure != Failure::None) {
        EXPECT_EQ(writer.OpenError(), (dir.Path() / c.reasonEnd).string());
      }
      writer.Write({1, 2, 3});
    }
    if (c.failure == Failure::None) {
      EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_EQ(ReadTimes(timesPath).records.size(), 1u);
      continue;
    }
    // What was there is as it was, and nothing was added beside it.
    EXPECT_EQ(fs::exists(path), c.there != There::TimesOnly);
    if (c.there == There::Bytes) {
      EXPECT_EQ(ReadFile(path), old);
    }
    EXPECT_EQ(fs::exists(timesPath), c.there == There::TimesOnly);
    if (c.there == There::TimesOnly) {
      EXPECT_EQ(ReadFile(timesPath), old);
    }
  }
}

TEST(CaptureWriter, FileThatCannotBeCreatedSaysWhy) {
  TempDir dir;
  struct Case {
    fs::path path;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {dir.Path() / "no-such-folder" / "capture.bin", "No such file or directory"},
      {dir.Path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    CaptureWriter writer(c.path.string(), With(CaptureWriter::Create::RefuseNonEmpty));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.Failure(), CaptureWriter::OpenFailure::System);
    EXPECT_EQ(writer.OpenError(), c.path.string() + ": " + c.reason);
    writer.Write({1, 2, 3});  // dropped, no crash
    EXPECT_EQ(writer.BytesAccepted(), 0u);
    writer.Stop();
  }
}

/// A write error stops the writer: reported once with the system's reason, later blocks
/// dropped, the bytes written before it kept.
void ExpectStoppedBy(CaptureWriter& writer, const std::string& reason) {
  std::optional<std::string> error;
  ASSERT_TRUE(WaitFor(
      [&] {
        error = writer.TakeError();
        return error.has_value();
      },
      4000))
      << "no error reported";
  EXPECT_EQ(*error, reason);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.TakeError(), std::nullopt) << "reported twice";
  const std::uint64_t accepted = writer.BytesAccepted();
  writer.Write({1, 2, 3});
  EXPECT_EQ(writer.BytesAccepted(), accepted);
  writer.Stop();
  EXPECT_EQ(writer.TakeError(), std::nullopt);
}

TEST(CaptureWriter, FullDiskStopsWithTheReason) {
  // A device is written as it is: never emptied, removed or given a times file.
  CaptureWriter writer("/dev/full", With(CaptureWriter::Create::RefuseNonEmpty));
  ASSERT_TRUE(writer.IsOpen()) << writer.OpenError();
  EXPECT_EQ(writer.TimesPath(), "");
  writer.Write(std::vector<std::uint8_t>(100, 0xA7));
  ExpectStoppedBy(writer, "/dev/full: No space left on device");
  EXPECT_EQ(writer.BytesWritten(), 0u);
}

TEST(CaptureWriter, FileSizeLimitKeepsEveryByteWrittenBeforeIt) {
  // The file size limit fails a write part-way, as a disk that fills up does.
  TempDir dir;
  const fs::path path = dir.Path() / "capture.bin";
  constexpr rlim_t kLimit = 10000;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < kLimit) GTEST_SKIP();
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

  std::vector<std::uint8_t> sent;
  {
    CaptureWriter writer(path.string());
    ASSERT_TRUE(writer.IsOpen());
    for (auto& block : Blocks(20, 3)) {
      sent.insert(sent.end(), block.begin(), block.end());
      writer.Write(std::move(block));
    }
    ASSERT_GT(sent.size(), kLimit);
    ExpectStoppedBy(writer, path.string() + ": File too large");
    EXPECT_EQ(writer.BytesWritten(), kLimit);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  const std::vector<std::uint8_t> kept = ReadFile(path);
  ASSERT_EQ(kept.size(), kLimit);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sent.begin()));
}

TEST(CaptureWriter, FolderRemovedMidwayStopsWithTheReason) {
  TempDir dir;
  const fs::path folder = dir.Path() / "sessions";
  fs::create_directory(folder);
  const fs::path path = folder / "capture.bin";
  CaptureWriter writer(path.string());
  ASSERT_TRUE(writer.IsOpen());
  writer.Write({1, 2, 3});
  ASSERT_TRUE(WaitFor([&] { return writer.BytesWritten() == 3; }, 2000));
  fs::remove_all(folder);
  // Bytes go on arriving as they would from the line; the next sync finds the file gone.
  std::optional<std::string> error;
  ASSERT_TRUE(WaitFor(
      [&] {
        writer.Write({4, 5, 6});
        error = writer.TakeError();
        return error.has_value();
      },
      4000));
  EXPECT_EQ(*error,
            path.string() + ": No such file or directory (the file or its folder was removed)");
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_TRUE(writer.FileRemoved());
}

/// Reads everything a pipe gives until `until` holds or `ms` pass.
std::vector<std::uint8_t> ReadPipe(int fd, const std::function<bool(std::size_t)>& until, int ms) {
  std::vector<std::uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!until(got.size()) && std::chrono::steady_clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    ::poll(&in, 1, 20);
    std::uint8_t buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    // No writer (yet, or any more) reads as the end: look again until the time is up.
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

TEST(CaptureWriter, PipeWithoutAReaderStartsAtOnceAndIsWrittenWhenOneComes) {
  TempDir dir;
  const fs::path fifo = dir.Path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Would hang in open() if the writer waited for the reader on the owner's thread.
  CaptureWriter writer(fifo.string(), With(CaptureWriter::Create::RefuseNonEmpty));
  ASSERT_TRUE(writer.IsOpen()) << writer.OpenError();
  EXPECT_TRUE(writer.WaitingForReader());
  EXPECT_EQ(writer.TimesPath(), "");
  writer.Write({1, 2, 3});
  writer.Write({4, 5});
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::vector<std::uint8_t> got = ReadPipe(
      reader, [](std::size_t n) { return n >= 5; }, 4000);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(writer.WaitingForReader());
  writer.Stop();
  EXPECT_EQ(writer.TakeError(), std::nullopt);
  ::close(reader);
  EXPECT_FALSE(fs::exists(dir.Path() / "pipe.times"));
}

/// A pipe that a reader holds open and never reads (or that nobody opens): what the writer may
/// keep waiting is bounded, and the recording ends with the reason past the bound.
struct Stall {
  const char* name;
  bool withReader;
  std::uint64_t limitBytes;
  std::chrono::seconds limitAge;
  bool moveClock;  // time passes (by the hand clock) rather than bytes piling up
  const char* reason;
};

TEST(CaptureWriter, StalledReaderEndsTheRecordingPastTheBoundsKeepingWhatWasWritten) {
  const std::vector<Stall> stalls = {
      {"bytes past the bound", true, 1u << 20, std::chrono::seconds(30), false,
       "the writing made no progress while"},
      {"blocks waiting too long", true, 16u << 20, std::chrono::seconds(30), true,
       "the writing made no progress for 30 s"},
      {"no reader ever", false, 16u << 20, std::chrono::seconds(30), true,
       "no program opened the pipe to read it for 30 s"},
  };
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.name);
    TempDir dir;
    const fs::path fifo = dir.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = stall.withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    HandClock clock;
    CaptureWriter::Options options = With(CaptureWriter::Create::RefuseNonEmpty);
    options.monotonicNs = clock.Function();
    options.queueLimitBytes = stall.limitBytes;
    options.queueLimitAge = stall.limitAge;
    CaptureWriter writer(fifo.string(), options);
    ASSERT_TRUE(writer.IsOpen());
    std::vector<std::uint8_t> sent;
    std::optional<std::string> error;
    for (int i = 0; i < 2000 && !error; ++i) {
      std::vector<std::uint8_t> block(16384, static_cast<std::uint8_t>(i));
      sent.insert(sent.end(), block.begin(), block.end());
      if (stall.moveClock) clock.Advance(std::chrono::seconds(1));
      writer.Write(std::move(block));
      error = writer.TakeError();
      if (stall.moveClock) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(error.has_value()) << "the queue grew without a bound";
    EXPECT_EQ(error->rfind(fifo.string() + ": " + stall.reason, 0), 0u) << *error;
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_LE(writer.BytesAccepted() - writer.BytesWritten(), stall.limitBytes + 16384);
    const auto stopping = std::chrono::steady_clock::now();
    writer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    if (reader >= 0) {
      // Every byte that went into the pipe is the start of what was handed over.
      const std::vector<std::uint8_t> got = ReadPipe(
          reader, [](std::size_t) { return false; }, 200);
      EXPECT_EQ(got.size(), writer.BytesWritten());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
      ::close(reader);
    }
  }
}

TEST(CaptureWriter, StopGivesAReaderThatTakesNothingOneSecond) {
  struct Case {
    const char* name;
    bool withReader;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a reader that reads nothing", true, "the reader took nothing for a second at the end"},
      {"no reader", false, "no program opened the pipe to read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path fifo = dir.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = c.withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    CaptureWriter writer(fifo.string(), With(CaptureWriter::Create::RefuseNonEmpty));
    ASSERT_TRUE(writer.IsOpen());
    for (int i = 0; i < 20; ++i) writer.Write(std::vector<std::uint8_t>(16384, 7));  // > a pipe
    const auto stopping = std::chrono::steady_clock::now();
    writer.Stop();
    // Bounded: the grace and one look more; a hang would never come back.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    const std::optional<std::string> error = writer.TakeError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind(fifo.string() + ": " + c.reason, 0), 0u) << *error;
    if (reader >= 0) ::close(reader);
  }
}

TEST(CaptureWriter, KilledRecordingLeavesBytesAndTimesReadableUpToTheLastSecond) {
  TempDir dir;
  const fs::path path = dir.Path() / "capture.bin";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The recording: a block every 10 ms, each told to the test once it is handed over.
    ::close(report[0]);
    CaptureWriter writer(path.string());
    if (!writer.IsOpen()) ::_exit(3);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0;; ++i) {
      std::vector<std::uint8_t> block(97 + i % 300);
      for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(i + k);
      total += block.size();
      writer.Write(std::move(block));
      [[maybe_unused]] const ssize_t told = ::write(report[1], &total, sizeof total);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::close(report[1]);
  // Read the reports for 3 s; keep what had been handed over 1.5 s before the kill (a second,
  // and room for a busy machine's scheduling).
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> told;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    std::uint64_t total = 0;
    if (::read(report[0], &total, sizeof total) == sizeof total) {
      told.emplace_back(std::chrono::steady_clock::now(), total);
    }
  }
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(report[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::uint64_t surely = 0;
  for (const auto& [at, total] : told) {
    if (killedAt - at >= std::chrono::milliseconds(1500)) surely = total;
  }
  ASSERT_GT(surely, 0u);

  // The bytes: what the recording was handed, in order, at least up to a second before.
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), surely);
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; at < bytes.size(); ++i) {
    const std::size_t size = 97 + i % 300;
    for (std::size_t k = 0; k < size && at < bytes.size(); ++k, ++at) {
      ASSERT_EQ(bytes[at], static_cast<std::uint8_t>(i + k)) << "byte " << at;
    }
  }
  // The times: a whole header, whole records naming only bytes that are there, in order, and
  // reaching at least as far.
  const Times times = ReadTimes(path.string() + ".times");
  EXPECT_EQ(times.magic, "TLVTIMES");
  EXPECT_EQ(times.cutBytes, 0u);
  ASSERT_FALSE(times.records.empty());
  std::uint64_t lastEnd = 0;
  std::int64_t lastTime = 0;
  for (const auto& [end, ns] : times.records) {
    EXPECT_GT(end, lastEnd);
    EXPECT_GE(ns, lastTime);
    lastEnd = end;
    lastTime = ns;
  }
  EXPECT_LE(lastEnd, bytes.size());
  EXPECT_GE(lastEnd, surely);
  // And the capture's reader takes it as it is.
  CaptureReader reader;
  ASSERT_TRUE(reader.Open(path.string())) << reader.Error();
  EXPECT_TRUE(reader.HasTimes()) << reader.TimesNote();
  EXPECT_EQ(reader.BlockCount(), times.records.size());
  EXPECT_EQ(reader.Size(), bytes.size());
}

}  // namespace
}  // namespace tolvane::record
