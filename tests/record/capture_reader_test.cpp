// The capture reader on real files: both names, the times file's faults, blocks found by byte
// and by time, files that change, FIFOs, and the frame walk with its times.
#include "record/capture_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "decode/csv.h"
#include "sim/frame_encoder.h"
#include "support/bunched_capture.h"
#include "support/frame_csv.h"
#include "support/times_file.h"

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;
using decode::FrameType;
using testsupport::TimesFileBytes;
using testsupport::TimesRecord;
using testsupport::WriteCapture;
using testsupport::WriteFileBytes;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-reader-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill = 0x55) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(CaptureReader, TakesEitherNameAndReadsTheHeader) {
  TempDir dir;
  const std::string bytes = dir / "cap.bin";
  WriteCapture(bytes, Bytes(300), 115200, 1'766'000'000'123'456'789, {{100, 5}, {300, 9}});
  for (const std::string& given : {bytes, bytes + ".times"}) {
    SCOPED_TRACE(given);
    CaptureReader r;
    ASSERT_TRUE(r.Open(given)) << r.Error();
    EXPECT_EQ(r.BytesPath(), bytes);
    EXPECT_EQ(r.TimesPath(), bytes + ".times");
    EXPECT_TRUE(r.HasTimes());
    EXPECT_EQ(r.TimesNote(), "");
    EXPECT_EQ(r.LineRate(), 115200u);
    EXPECT_EQ(r.WallStartNs(), 1'766'000'000'123'456'789);
    EXPECT_EQ(r.Size(), 300u);
    EXPECT_EQ(r.BlockCount(), 2u);
    EXPECT_EQ(r.Block(1), (CaptureBlock{100, 300, 9}));
    EXPECT_EQ(r.DurationNs(), 9);
  }
}

// Either name of a capture names both files; ".times" alone is a bytes file's name.
TEST(CaptureFormat, EitherNameGivesBothFiles) {
  struct Case {
    std::string given, bytes, times;
    bool isTimes;
  };
  const Case cases[] = {
      {"/a/x.bin", "/a/x.bin", "/a/x.bin.times", false},
      {"/a/x.bin.times", "/a/x.bin", "/a/x.bin.times", true},
      {"x.times.times", "x.times", "x.times.times", true},
      {".times", ".times", ".times.times", false},
      {"x.time", "x.time", "x.time.times", false},
      {"", "", ".times", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const CaptureFileNames names = NamesOfCapture(c.given);
    EXPECT_EQ(names.bytes, c.bytes);
    EXPECT_EQ(names.times, c.times);
    EXPECT_EQ(IsTimesName(c.given), c.isTimes);
    EXPECT_EQ(TimesNameFor(c.bytes), c.times);
  }
}

// The header and the records as the format's description lays them out, byte for byte, and
// back, at the edges of every field.
TEST(CaptureFormat, HeaderAndRecordsAreTheDescribedBytes) {
  struct Case {
    std::uint32_t lineRate;
    std::int64_t wallStartNs;
    TimesRecord record;
  };
  const Case cases[] = {
      {115200, 1'766'000'000'123'456'789, {300, 9}},
      {0, -1, {std::numeric_limits<std::uint64_t>::max(), 0}},
      {std::numeric_limits<std::uint32_t>::max(),
       std::numeric_limits<std::int64_t>::min(),
       {1, std::numeric_limits<std::int64_t>::max()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wallStartNs);
    const std::string want = TimesFileBytes(c.lineRate, c.wallStartNs, {c.record});
    ASSERT_EQ(want.size(), kTimesHeaderSize + kTimesRecordSize);
    std::uint8_t made[kTimesHeaderSize + kTimesRecordSize];
    std::memset(made, 0xEE, sizeof made);
    TimesHeader header;
    header.lineRate = c.lineRate;
    header.wallStartNs = c.wallStartNs;
    EncodeTimesHeader(header, made);
    EncodeTimesRecord(c.record.end, c.record.timeNs, made + kTimesHeaderSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made), sizeof made), want);
    const auto* in = reinterpret_cast<const std::uint8_t*>(want.data());
    EXPECT_TRUE(HasTimesMagic(in));
    const TimesHeader back = DecodeTimesHeader(in);
    EXPECT_EQ(back.version, kTimesVersion);
    EXPECT_EQ(back.lineRate, c.lineRate);
    EXPECT_EQ(back.wallStartNs, c.wallStartNs);
    std::uint64_t end = 0;
    std::int64_t timeNs = 0;
    DecodeTimesRecord(in + kTimesHeaderSize, end, timeNs);
    EXPECT_EQ(end, c.record.end);
    EXPECT_EQ(timeNs, c.record.timeNs);
  }
  const std::string other = TimesFileBytes(0, 0, {}, "TLVTIMEZ");
  EXPECT_FALSE(HasTimesMagic(reinterpret_cast<const std::uint8_t*>(other.data())));
}

// A move hands over the open files and every fact read from them; the reader moved from is a
// closed one, and a reader moved onto closes the files it had.
TEST(CaptureReader, AMoveTakesTheFilesAndLeavesAClosedReader) {
  TempDir dir;
  const std::string a = dir / "a.bin", b = dir / "b.bin";
  WriteCapture(a, Bytes(300, 0x11), 9600, 42, {{100, 5}, {300, 9}});
  WriteCapture(b, Bytes(50, 0x22), 115200, 7, {{50, 1}});
  const auto openFiles = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = openFiles();
  {
    CaptureReader first;
    ASSERT_TRUE(first.Open(a)) << first.Error();
    CaptureReader moved(std::move(first));
    EXPECT_FALSE(first.HasTimes());  // the moved-from state
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_EQ(first.BlockCount(), 0u);
    EXPECT_TRUE(moved.HasTimes());
    EXPECT_EQ(moved.LineRate(), 9600u);
    EXPECT_EQ(moved.WallStartNs(), 42);
    EXPECT_EQ(moved.Block(1), (CaptureBlock{100, 300, 9}));
    CaptureReader other;
    ASSERT_TRUE(other.Open(b)) << other.Error();
    EXPECT_EQ(openFiles(), before + 4);
    other = std::move(moved);  // b's two files closed, a's taken
    EXPECT_EQ(openFiles(), before + 2);
    EXPECT_FALSE(moved.HasTimes());
    EXPECT_EQ(other.BytesPath(), a);
    EXPECT_EQ(other.BlockCount(), 2u);
    std::uint8_t byte = 0;
    EXPECT_EQ(other.Read(299, std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, 0x11);
    first = CaptureReader();
    EXPECT_EQ(openFiles(), before + 2);
  }
  EXPECT_EQ(openFiles(), before);
}

// The times file is optional: missing or unusable, the capture opens without times and says why.
TEST(CaptureReader, TimesFileFaultsAreNotesNotErrors) {
  struct Case {
    const char* name;
    std::string times;  // contents; "-" for no file
    std::string note;   // the note's start
  };
  const std::string good = TimesFileBytes(9600, 0, {{10, 1}});
  const std::vector<Case> cases = {
      {"missing", "-", "no times"},
      {"empty", "", "no times: '@' is shorter than its header"},
      {"cut header", good.substr(0, 31), "no times: '@' is shorter than its header"},
      {"wrong magic", TimesFileBytes(9600, 0, {{10, 1}}, "TLVTIMEZ"),
       "no times: '@' is not a times file"},
      {"version 2", TimesFileBytes(9600, 0, {{10, 1}}, "TLVTIMES", 2),
       "no times: '@' has format version 2"},
      {"line rate of 7 baud", TimesFileBytes(7, 0, {{10, 1}}),
       "no times: '@' gives a line rate of 7 baud, which no serial line has (50 to 20000000 baud)"},
      {"line rate of 4 Gbaud", TimesFileBytes(4'000'000'000u, 0, {{10, 1}}),
       "no times: '@' gives a line rate of 4000000000 baud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "cap.bin";
    WriteFileBytes(path, Bytes(10));
    if (c.times != "-") WriteFileBytes(path + ".times", c.times);
    CaptureReader r;
    ASSERT_TRUE(r.Open(path)) << r.Error();
    EXPECT_FALSE(r.HasTimes());
    std::string note = c.note;
    if (const auto at = note.find('@'); at != std::string::npos) {
      note.replace(at, 1, path + ".times");
    }
    EXPECT_EQ(r.TimesNote().substr(0, note.size()), note) << r.TimesNote();
    if (c.times == "-") {
      EXPECT_EQ(r.TimesNote(), "no times");
    }
    EXPECT_EQ(r.BlockCount(), 0u);
    EXPECT_EQ(r.LineRate(), 0u);
    EXPECT_EQ(r.Size(), 10u);
  }
}

// Which records count: the run from the first that the format allows, within the bytes file.
TEST(CaptureReader, TakesTheRecordsInOrderWithinTheBytes) {
  struct Case {
    const char* name;
    std::vector<TimesRecord> records;
    std::size_t cutTail;  // bytes cut from the end of the times file
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"all good", {{10, 0}, {20, 5}, {30, 5}, {100, 7}}, 0, 4},
      {"no record", {}, 0, 0},
      {"last record cut short", {{10, 0}, {20, 5}, {30, 6}}, 3, 2},
      {"end beyond the bytes", {{10, 0}, {20, 5}, {101, 6}}, 0, 2},
      {"end does not rise, and all after", {{10, 0}, {20, 5}, {20, 6}, {40, 7}}, 0, 2},
      {"end falls", {{10, 0}, {20, 5}, {15, 6}, {40, 7}}, 0, 2},
      {"time falls, and all after", {{10, 4}, {20, 3}, {30, 9}}, 0, 1},
      {"first block empty", {{0, 0}, {20, 3}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "cap.bin";
    WriteFileBytes(path, Bytes(100));
    std::string times = TimesFileBytes(9600, 0, c.records);
    times.resize(times.size() - c.cutTail);
    WriteFileBytes(path + ".times", times);
    CaptureReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_TRUE(r.HasTimes());
    EXPECT_EQ(r.BlockCount(), c.expected);
  }
}

// Where the times cannot be true they end: the records before the break are kept, the note says
// where and why, and the bytes from the break on have no time.
TEST(CaptureReader, TimesEndWhereTheyCannotBeTrue) {
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::uint32_t baud;
    std::vector<TimesRecord> records;
    std::size_t size;      // of the bytes file
    std::size_t blocks;    // taken
    std::uint64_t endsAt;  // TimesEndByte
    std::string reason;    // "": no break
  };
  // 9600 baud carries 960 bytes a second: a tail of 2 s and the port's buffer is 67456 bytes.
  const std::vector<Case> cases = {
      {"all good", 9600, {{100, 10 * kMs}, {300, 20 * kMs}}, 300, 2, 300, ""},
      {"swapped records",
       9600,
       {{100, 10 * kMs}, {300, 30 * kMs}, {200, 20 * kMs}, {400, 40 * kMs}},
       400,
       2,
       300,
       "a record's end does not rise"},
      {"time goes back",
       9600,
       {{100, 10 * kMs}, {200, 5 * kMs}, {300, 30 * kMs}},
       300,
       1,
       100,
       "a record goes back in time"},
      {"first time INT64_MIN",
       9600,
       {{100, kMin}, {200, 0}},
       200,
       0,
       0,
       "a time before the recording's start"},
      {"a jump by 9e18 ns",
       9600,
       {{100, 10 * kMs}, {200, 9'000'000'000'000'000'000}, {300, 9'000'000'000'000'000'001}},
       300,
       1,
       100,
       "a time beyond any recording's length"},
      {"ends at INT64_MAX",
       0,
       {{100, 10 * kMs}, {200, kMax}},
       200,
       1,
       100,
       "a time beyond any recording's length"},
      {"ten years is a length", 0, {{100, 0}, {200, kMaxRecordingNs}}, 200, 2, 200, ""},
      // The line may have run faster than its rate at the start (a rate changed while
      // recording, a replay recorded at x16): bytes between records are not judged by it.
      {"bytes faster than the header's rate",
       9600,
       {{1000, 1 * kMs}, {70'000, 2000 * kMs}},
       70'000,
       2,
       70'000,
       ""},
      {"the port's buffer at the start", 9600, {{60'000, 1 * kMs}}, 60'000, 1, 60'000, ""},
      {"no record for the tail",
       9600,
       {{100, 1 * kMs}},
       100 + 70'000,
       1,
       100,
       "no record for the last 70000 bytes"},
      {"a tail the writer leaves", 9600, {{100, 1 * kMs}}, 100 + 60'000, 1, 60'100, ""},
      {"no record at all", 9600, {}, 70'000, 0, 0, "no record for the last 70000 bytes"},
      {"rate not known: no tail check", 0, {{100, 1 * kMs}}, 100 + 70'000, 1, 70'100, ""},
      // Times of another capture, or a bytes file cut short: the writer writes a record only
      // after its bytes.
      {"records beyond the bytes",
       9600,
       {{100, 1 * kMs}, {5000, 2 * kMs}},
       200,
       1,
       100,
       "a record names bytes the file does not hold"},
      {"records beyond the bytes before a break in the order",
       9600,
       {{100, 1 * kMs}, {5000, 2 * kMs}, {4000, 3 * kMs}},
       200,
       1,
       100,
       "a record names bytes the file does not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "cap.bin";
    WriteCapture(path, Bytes(c.size), c.baud, 0, c.records);
    CaptureReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_TRUE(r.HasTimes());
    EXPECT_EQ(r.BlockCount(), c.blocks);
    EXPECT_EQ(r.TimesEndByte(), c.endsAt);
    EXPECT_EQ(r.TimesBroken(), !c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(r.TimesBreakNote(), "");
      if (c.blocks > 0) {
        EXPECT_TRUE(r.TimeOfByte(c.size - 1).has_value());
      }
    } else {
      EXPECT_EQ(r.TimesBreakNote(), "times end at byte " + std::to_string(c.endsAt) + " of " +
                                        std::to_string(c.size) + " (" + c.reason + ")");
      EXPECT_FALSE(r.TimeOfByte(c.endsAt).has_value());
      EXPECT_FALSE(r.TimeOfByte(c.size - 1).has_value());
      if (c.endsAt > 0) {
        EXPECT_TRUE(r.TimeOfByte(c.endsAt - 1).has_value());
      }
    }
    EXPECT_LE(r.DurationNs(), kMaxRecordingNs);
  }
}

// A capture being recorded is never broken for bytes that are ahead of their records, and a
// tail that had no record yet is timed again once its records come.
TEST(CaptureReader, AGrowingCaptureIsNotBroken) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  // Records naming bytes that are not there: a break while they are not.
  WriteCapture(path, Bytes(100), 9600, 0, {{100, 1'000'000}, {300, 200'000'000}});
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  EXPECT_EQ(r.BlockCount(), 1u);
  EXPECT_EQ(r.TimesBreakNote(),
            "times end at byte 100 of 100 (a record names bytes the file does not hold)");
  // The bytes run far ahead (a times file stalled by a slow disk), then the records catch up.
  WriteFileBytes(path, Bytes(100 + 70'000));
  EXPECT_TRUE(r.Refresh());
  EXPECT_EQ(r.BlockCount(), 2u);
  EXPECT_TRUE(r.TimesBroken());
  EXPECT_EQ(r.TimesBreakNote(),
            "times end at byte 300 of 70100 (no record for the last 69800 bytes)");
  {
    std::ofstream out(path + ".times", std::ios::binary | std::ios::app);
    const std::string more = TimesFileBytes(0, 0, {{70'100, 60'000'000'000}}).substr(32);
    out.write(more.data(), static_cast<std::streamsize>(more.size()));
  }
  EXPECT_TRUE(r.Refresh());
  EXPECT_EQ(r.BlockCount(), 3u);
  EXPECT_FALSE(r.TimesBroken());
  EXPECT_EQ(r.TimeOfByte(70'099), 60'000'000'000);
}

// Blocks by byte and by time, over a capture with blocks of one byte, equal times and a stall.
TEST(CaptureReader, FindsTheBlockOfAByteAndOfATime) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  // Blocks [0,10) t=100, [10,11) t=200, [11,50) t=200, [50,60) t=5000; bytes 60..69 have none.
  WriteCapture(path, Bytes(70), 0, 0, {{10, 100}, {11, 200}, {50, 200}, {60, 5000}});
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  struct ByByte {
    std::uint64_t offset;
    std::size_t block;
    std::int64_t time;
  };
  for (const auto& c : std::vector<ByByte>{{0, 0, 100},
                                           {9, 0, 100},
                                           {10, 1, 200},
                                           {11, 2, 200},
                                           {49, 2, 200},
                                           {50, 3, 5000},
                                           {59, 3, 5000},
                                           {60, 4, 5000},
                                           {1000, 4, 5000}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(r.BlockOfByte(c.offset), c.block);
    EXPECT_EQ(r.TimeOfByte(c.offset), c.time);
  }
  struct ByTime {
    std::int64_t ns;
    std::uint64_t byte;
  };
  for (const auto& c : std::vector<ByTime>{
           {-5, 0}, {100, 0}, {101, 10}, {200, 10}, {201, 50}, {5000, 50}, {5001, 70}}) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(r.ByteAtTime(c.ns), c.byte);
  }
  EXPECT_EQ(r.DurationNs(), 5000);
}

// A long capture: the binary searches agree with a plain look through every record.
TEST(CaptureReader, SearchesAgreeWithALinearLookOverManyBlocks) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  std::mt19937 random(7);
  std::vector<TimesRecord> records;
  std::uint64_t end = 0;
  std::int64_t t = 0;
  for (int i = 0; i < 5000; ++i) {
    end += 1 + random() % 300;
    t += random() % 3 == 0 ? 0 : random() % 100000;
    records.push_back({end, t});
  }
  // Line rate 0 (not known): these blocks come faster than any line would carry them.
  WriteCapture(path, Bytes(end), 0, 0, records);
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  ASSERT_EQ(r.BlockCount(), records.size());
  for (int k = 0; k < 400; ++k) {
    const std::uint64_t offset = random() % end;
    std::size_t i = 0;
    while (records[i].end <= offset) ++i;
    ASSERT_EQ(r.BlockOfByte(offset), i) << offset;
    const std::int64_t ns = static_cast<std::int64_t>(random() % (t + 1));
    std::size_t j = 0;
    while (records[j].timeNs < ns) ++j;
    ASSERT_EQ(r.ByteAtTime(ns), j == 0 ? 0 : records[j - 1].end) << ns;
  }
}

TEST(CaptureReader, BytesFileThatCannotBeReadIsAnError) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  for (const auto& c :
       std::vector<Case>{{dir / "missing.bin",
                          "cannot open '" + (dir / "missing.bin") + "': No such file or directory"},
                         {dir / "missing.bin.times",
                          "cannot open '" + (dir / "missing.bin") + "': No such file or directory"},
                         {folder, "cannot read '" + folder + "': Is a directory"}}) {
    SCOPED_TRACE(c.path);
    CaptureReader r;
    EXPECT_FALSE(r.Open(c.path));
    EXPECT_EQ(r.Error(), c.error);
    EXPECT_FALSE(r.IsOpen());
  }
}

TEST(CaptureReader, ReadsInPiecesFromAnyOffset) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  WriteFileBytes(path, bytes);
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  std::uint8_t buffer[64];
  EXPECT_EQ(r.Read(990, buffer), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10),
            std::vector<std::uint8_t>(bytes.begin() + 990, bytes.end()));
  EXPECT_EQ(r.Read(1000, buffer), 0u);
  EXPECT_EQ(r.Error(), "");
}

// A file being recorded: bytes and records added after the open are seen after a refresh;
// a times file that appears is taken; a bytes file cut back drops the records beyond it.
TEST(CaptureReader, RefreshSeesAFileThatChanged) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  WriteFileBytes(path, Bytes(100));
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  EXPECT_FALSE(r.HasTimes());
  EXPECT_FALSE(r.Refresh());

  WriteCapture(path, Bytes(200), 9600, 0, {{100, 10}, {150, 20}});
  EXPECT_TRUE(r.Refresh());
  EXPECT_TRUE(r.HasTimes());
  EXPECT_EQ(r.Size(), 200u);
  EXPECT_EQ(r.BlockCount(), 2u);

  // Records appended in place (the same file): taken from where the last look stopped.
  {
    std::ofstream out(path + ".times", std::ios::binary | std::ios::app);
    const std::string more = TimesFileBytes(0, 0, {{200, 30}, {300, 40}}).substr(32);
    out.write(more.data(), static_cast<std::streamsize>(more.size()));
  }
  EXPECT_TRUE(r.Refresh());
  EXPECT_EQ(r.BlockCount(), 3u);  // the record for bytes up to 300 waits for the bytes
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write("0123456789", 10);
  }
  EXPECT_TRUE(r.Refresh());
  EXPECT_EQ(r.Size(), 210u);
  EXPECT_EQ(r.BlockCount(), 3u);
  // Cut back inside a block: its record names bytes that are gone, and they have no time.
  fs::resize_file(path, 120);
  EXPECT_TRUE(r.Refresh());
  EXPECT_EQ(r.BlockCount(), 1u);
  EXPECT_EQ(r.TimeOfByte(99), 10);
  EXPECT_EQ(r.TimeOfByte(119), std::nullopt);
  EXPECT_EQ(r.TimesEndByte(), 100u);

  fs::remove(path + ".times");
  EXPECT_TRUE(r.Refresh());
  EXPECT_FALSE(r.HasTimes());
  EXPECT_EQ(r.TimesNote(), "no times");
}

// A FIFO opens at once with no writer, is a stream without times, and reads what is written.
TEST(CaptureReader, FifoOpensWithoutBlockingAndReadsAsAStream) {
  TempDir dir;
  const std::string fifo = dir / "line.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CaptureReader r;
  ASSERT_TRUE(r.Open(fifo)) << r.Error();  // would hang here without O_NONBLOCK
  EXPECT_TRUE(r.IsStream());
  EXPECT_FALSE(r.HasTimes());
  std::vector<std::uint8_t> sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i % 251);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fd >= 0 && done < sent.size()) {
      const ssize_t n =
          write(fd, sent.data() + done, std::min<std::size_t>(7000, sent.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[4096];
  while (const std::size_t n = r.Read(r.Size(), buffer)) got.insert(got.end(), buffer, buffer + n);
  writer.join();
  EXPECT_EQ(r.Error(), "");
  EXPECT_EQ(got, sent);
  EXPECT_EQ(r.Size(), sent.size());
  EXPECT_EQ(r.Read(0, buffer), 0u);  // a stream does not go back
}

/// A stream with frames of every type, noise, cut frames and frames inside other frames' bytes.
std::vector<std::uint8_t> MixedStream(unsigned seed, int frames) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out;
  sim::RawReading reading;
  for (int i = 0; i < frames; ++i) {
    reading.angle[0] = static_cast<std::int16_t>(random());
    reading.gyro[1] = static_cast<std::int16_t>(random());
    reading.pressure = static_cast<std::int32_t>(random());
    const auto type = static_cast<FrameType>(random() % decode::kFrameTypeCount);
    std::vector<std::uint8_t> frame = sim::EncodeFrame(type, reading);
    switch (random() % 6) {
      case 0:  // noise, sometimes a header byte
        for (unsigned k = random() % 5; k > 0; --k)
          out.push_back(random() % 3 == 0 ? 0xA7 : static_cast<std::uint8_t>(random()));
        break;
      case 1:  // a cut frame
        frame.resize(1 + random() % (frame.size() - 1));
        break;
      case 2:  // a bad check
        frame[decode::kCheckOffset] ^= 0x5A;
        break;
      default:
        break;
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// The walk finds the frames the frame CSV lists, whatever the read size (cut frames kept).
TEST(WalkFrames, SameFramesForEveryChunkSize) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  const std::vector<std::uint8_t> bytes = MixedStream(3, 3000);
  WriteFileBytes(path, bytes);
  std::vector<std::uint64_t> expected;
  testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    if (line.substr(0, 6) != "offset") expected.push_back(std::stoull(std::string(line)));
    return true;
  });
  ASSERT_GT(expected.size(), 1500u);
  for (const std::size_t chunk : {64, 65, 77, 100, 1000, 1 << 16}) {
    SCOPED_TRACE(chunk);
    CaptureReader r;
    ASSERT_TRUE(r.Open(path));
    std::vector<std::uint64_t> got;
    const WalkEnd end = WalkFrames(
        r,
        [&](const CaptureFrame& f) {
          EXPECT_EQ(f.bytes.size(), decode::FrameLength(f.type));
          EXPECT_EQ(f.bytes[0], bytes[f.offset]);
          EXPECT_FALSE(f.timeNs.has_value());
          got.push_back(f.offset);
          return true;
        },
        {}, chunk);
    EXPECT_EQ(end, WalkEnd::Done);
    EXPECT_EQ(got, expected);
  }
}

// Known blocks: each frame's arrival is the time of the block of its last byte, and its time
// the fitted one: never after the arrival, never falling, the first read's frames spread by the
// reads after them.
TEST(WalkFrames, GivesEachFrameItsArrivalAndFittedTime) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  // Six 11-byte Angle frames: blocks of 22, 20 (a frame cut by the boundary), 13, and 11 bytes
  // after the last record.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 6; ++i) {
    const auto f = sim::EncodeTriple(FrameType::Angle, static_cast<std::int16_t>(i), 0, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  WriteCapture(path, bytes, 10000, 0, {{22, 100'000'000}, {42, 200'000'000}, {55, 202'000'000}});
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  std::vector<std::int64_t> arrivals, times;
  WalkFrames(
      r,
      [&](const CaptureFrame& f) {
        arrivals.push_back(f.arrivalNs.value_or(-1));
        times.push_back(f.timeNs.value_or(-1));
        return true;
      },
      {}, 64);
  // The frame cut at 42 arrives with the block of its end; the one after the last record takes
  // the last record's time.
  EXPECT_EQ(arrivals, (std::vector<std::int64_t>{100'000'000, 100'000'000, 200'000'000, 202'000'000,
                                                 202'000'000, 202'000'000}));
  ASSERT_EQ(times.size(), arrivals.size());
  // The first read's two frames take the line of the reads after them: spread, before their
  // arrival.
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[0], arrivals[0]);
  for (std::size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(times[k], arrivals[k]);
    if (k > 0) {
      EXPECT_GE(times[k], times[k - 1]);
    }
  }
}

// The pieces a walk reads are not the reads of the port: the pieces of one block carry its
// time, so the frames' times and arrivals are the same for every piece size.
TEST(WalkFrames, TimesDoNotDependOnThePieceSize) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  testsupport::BunchedCapture capture;
  sim::FrameMix mix = sim::FrameMix::None();
  mix[FrameType::Gyro] = 100;
  mix[FrameType::Acc] = 100;
  capture.Phase(mix, 5);
  capture.Write(path);
  using Timed = std::tuple<std::uint64_t, std::int64_t, std::int64_t>;
  std::vector<Timed> whole;
  for (const std::size_t piece :
       {std::size_t{1} << 20, std::size_t{64}, std::size_t{77}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    CaptureReader r;
    ASSERT_TRUE(r.Open(path));
    std::vector<Timed> got;
    EXPECT_EQ(WalkFrames(
                  r,
                  [&](const CaptureFrame& f) {
                    got.emplace_back(f.offset, f.timeNs.value_or(-1), f.arrivalNs.value_or(-1));
                    return true;
                  },
                  {}, piece),
              WalkEnd::Done);
    ASSERT_EQ(got.size(), 1000u);
    if (whole.empty()) whole = got;
    EXPECT_EQ(got, whole);
  }
}

// Frames wait half a second for their times: a stall of 3 s and a change from 100 to 50 pairs a
// second while frames wait. The walk still hands every frame on once, in the capture's order;
// during a visit the clocks are those of the visited frame (its count, segment and gap, with the
// segment's start and the gap's start at times handed on); each segment's times are even from
// its first frame, the first read after the stall included.
TEST(WalkFrames, HeldFramesKeepTheOrderAndTheirOwnClock) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  const auto pairs = [](double perSecond) {
    sim::FrameMix mix = sim::FrameMix::None();
    mix[FrameType::Gyro] = perSecond;
    mix[FrameType::Acc] = perSecond;
    return mix;
  };
  testsupport::BunchedCapture capture;
  capture.Phase(pairs(100), 5, 0.05, 3, 0.085);
  capture.Phase(sim::FrameMix::None(), 3);
  capture.Phase(pairs(50), 5);
  capture.Write(path);
  // The frames, as a walk without times finds them.
  std::vector<std::uint64_t> offsets;
  {
    testsupport::WriteFileBytes(dir / "plain.bin", capture.bytes);
    CaptureReader plain;
    ASSERT_TRUE(plain.Open(dir / "plain.bin"));
    WalkFrames(plain, [&](const CaptureFrame& f) {
      offsets.push_back(f.offset);
      return true;
    });
  }
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  FrameScanner scanner(&r);
  std::vector<std::uint64_t> got;
  std::vector<std::int64_t> gyro;  // times
  std::vector<std::uint64_t> segmentOf, segmentFrames;
  std::uint64_t gaps = 0;
  std::int64_t segmentStart = 0;
  ClockGap gap;
  ASSERT_EQ(WalkFrames(r, scanner,
                       [&](const CaptureFrame& f) {
                         got.push_back(f.offset);
                         if (f.type != FrameType::Gyro) return true;
                         EXPECT_TRUE(f.timeNs.has_value());
                         const ClockState& s = scanner.Stream().Clock(f.type).State();
                         gyro.push_back(*f.timeNs);
                         EXPECT_EQ(s.frames, gyro.size()) << "the clock at the visited frame";
                         if (segmentOf.empty() || s.segments != segmentOf.back()) {
                           segmentStart = *f.timeNs;
                         }
                         EXPECT_EQ(s.segment.startNs, segmentStart);
                         segmentOf.push_back(s.segments);
                         segmentFrames.push_back(s.segment.frames);
                         if (s.gaps != gaps && s.lastGap) gap = *s.lastGap;
                         gaps = s.gaps;
                         return true;
                       }),
            WalkEnd::Done);
  EXPECT_EQ(got, offsets);
  ASSERT_EQ(gyro.size(), 499u + 250u);  // sent at 0 .. 4.98 s and 8 .. 12.98 s
  EXPECT_EQ(segmentOf.front(), 1u);
  EXPECT_EQ(segmentOf.back(), 2u);
  EXPECT_EQ(segmentFrames[498], 499u);
  EXPECT_EQ(segmentFrames[499], 1u);
  EXPECT_EQ(gaps, 1u);
  // The gap runs from the last frame before the stall (sent at 4.985 s) to about the first
  // after it (8.010 s).
  EXPECT_EQ(gap.startNs, gyro[498]);
  EXPECT_GT(gap.lengthNs, 3'000'000'000);
  EXPECT_LE(gap.startNs + gap.lengthNs, gyro[499]);
  EXPECT_NEAR(static_cast<double>(gyro[499] - gyro[498]), 3.025e9, 3e6);
  struct Part {
    std::size_t from, to;
    double periodNs;
  };
  for (const Part& p : {Part{0, 499, 10e6}, Part{499, 749, 20e6}}) {
    SCOPED_TRACE(p.periodNs);
    double sum = 0, squares = 0;
    const double n = static_cast<double>(p.to - p.from - 1);
    for (std::size_t k = p.from + 1; k < p.to; ++k) {
      const double d = static_cast<double>(gyro[k] - gyro[k - 1]);
      sum += d;
      squares += d * d;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, p.periodNs, 0.001 * p.periodNs);
    EXPECT_LE(std::sqrt(squares / n - mean * mean), 1e6);
  }
  // A visitor that stops while frames wait ends the walk there.
  CaptureReader again;
  ASSERT_TRUE(again.Open(path));
  int seen = 0;
  EXPECT_EQ(WalkFrames(again, [&](const CaptureFrame&) { return ++seen < 3; }), WalkEnd::Stopped);
  EXPECT_EQ(seen, 3);
}

// Where the times break, the frames after it have neither time nor arrival (not the last
// record's).
TEST(WalkFrames, FramesAfterTheBreakHaveNoTime) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 6; ++i) {
    const auto f = sim::EncodeTriple(FrameType::Angle, static_cast<std::int16_t>(i), 0, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  // Blocks [0, 22) at 100 ms and [22, 44) at 200 ms; then a record that goes back in time.
  WriteCapture(path, bytes, 10000, 0, {{22, 100'000'000}, {44, 200'000'000}, {66, 150'000'000}});
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  ASSERT_EQ(r.TimesBreakNote(), "times end at byte 44 of 66 (a record goes back in time)");
  std::vector<std::int64_t> arrivals;
  std::vector<bool> timed;
  WalkFrames(r, [&](const CaptureFrame& f) {
    arrivals.push_back(f.arrivalNs.value_or(-1));
    timed.push_back(f.timeNs.has_value());
    return true;
  });
  EXPECT_EQ(arrivals, (std::vector<std::int64_t>{100'000'000, 100'000'000, 200'000'000, 200'000'000,
                                                 -1, -1}));
  EXPECT_EQ(timed, (std::vector<bool>{true, true, true, true, false, false}));
}

TEST(WalkFrames, StopsCancelsAndReportsProgress) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  const std::vector<std::uint8_t> bytes = MixedStream(5, 2000);
  WriteFileBytes(path, bytes);
  CaptureReader r;
  ASSERT_TRUE(r.Open(path));
  int seen = 0;
  EXPECT_EQ(WalkFrames(r, [&](const CaptureFrame&) { return ++seen < 3; }), WalkEnd::Stopped);
  EXPECT_EQ(seen, 3);
  std::vector<std::uint64_t> done;
  EXPECT_EQ(WalkFrames(
                r, [](const CaptureFrame&) { return true; },
                [&](std::uint64_t at, std::uint64_t total) {
                  EXPECT_EQ(total, bytes.size());
                  done.push_back(at);
                  return done.size() < 3;
                },
                1000),
            WalkEnd::Cancelled);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1000, 2000, 3000}));
}

TEST(WalkFrames, ReadErrorEndsTheWalk) {
  // A process's memory from address 0 opens as a file but cannot be read.
  CaptureReader r;
  ASSERT_TRUE(r.Open("/proc/self/mem"));
  EXPECT_EQ(WalkFrames(r, [](const CaptureFrame&) { return true; }), WalkEnd::ReadError);
  EXPECT_EQ(r.Error(), "cannot read '/proc/self/mem': Input/output error");
}

}  // namespace
}  // namespace tolvane::record
