// The capture writer against real files: every byte in order, and each kind of write error
// stopping it with the system's reason while keeping what was written.
#include "record/capture_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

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

TEST(CaptureWriter, FileHoldsExactlyTheBytesInOrder) {
  TempDir dir;
  const fs::path path = dir.Path() / "capture.bin";
  std::ofstream(path) << "an older file of the same name";
  std::vector<std::uint8_t> expected;
  {
    CaptureWriter writer(path.string());
    ASSERT_TRUE(writer.IsOpen()) << writer.OpenError();
    for (auto& block : Blocks(300, 7)) {
      expected.insert(expected.end(), block.begin(), block.end());
      writer.Write(std::move(block));
    }
    EXPECT_EQ(writer.BytesAccepted(), expected.size());
    // The worker writes while the owner goes on; the file grows before any stop.
    EXPECT_TRUE(WaitFor([&] { return writer.BytesWritten() == expected.size(); }, 3000));
    writer.Write({0xA7, 0x00, 0xFF});
    expected.insert(expected.end(), {0xA7, 0x00, 0xFF});
    // The destructor stops: what is still queued is written before the file closes.
  }
  EXPECT_EQ(ReadFile(path), expected);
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
    CaptureWriter writer(c.path.string());
    EXPECT_FALSE(writer.IsOpen());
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
  CaptureWriter writer("/dev/full");
  ASSERT_TRUE(writer.IsOpen()) << writer.OpenError();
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
}

}  // namespace
}  // namespace tolvane::record
