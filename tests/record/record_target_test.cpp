// The recording target's check: the same file by another path is found, another file is not.
#include "record/record_target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;

TEST(RecordTarget, TheReplayedCaptureOrThePortByAnyPathIsRefused) {
  std::string pattern = (fs::temp_directory_path() / "tolvane-target-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::ofstream(dir / "capture.bin") << "bytes";
  std::ofstream(dir / "capture.bin.times") << "times";
  std::ofstream(dir / "port") << "a stand-in for the port's device";
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "capture.bin", dir / "link.bin");
  fs::create_hard_link(dir / "port", dir / "second-name");
  fs::create_symlink(dir / "capture.bin", dir / "fresh.times");
  std::ofstream(dir / "other.bin") << "another capture";

  std::vector<InputFile> inUse =
      CaptureInputs((dir / "capture.bin.times").string(), "the capture being replayed");
  inUse.push_back(InputNamed((dir / "port").string(), "the open port"));
  const std::string d = dir.string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {d + "/capture.bin", d + "/capture.bin is the capture being replayed"},
      {d + "/sub/../capture.bin",
       d + "/sub/../capture.bin is the capture being replayed (" + d + "/capture.bin)"},
      {d + "/link.bin", d + "/link.bin is the capture being replayed (" + d + "/capture.bin)"},
      // The times file written beside the target would be the replay's bytes file.
      {d + "/fresh", d + "/fresh.times is the capture being replayed (" + d + "/capture.bin)"},
      {d + "/capture.bin.times", d + "/capture.bin.times is the capture being replayed"},
      {d + "/second-name", d + "/second-name is the open port (" + d + "/port)"},
      {d + "/other.bin", ""},
      {d + "/new.bin", ""},
      {d + "/sub", ""},
  };
  for (const auto& [target, reason] : cases) {
    EXPECT_EQ(RefuseTarget(target, inUse), reason) << target;
  }
  // A guarded name that does not exist yet, such as the times file of a capture without one,
  // is still the capture's own.
  EXPECT_EQ(RefuseTarget(d + "/sub/../other.bin.times", {InputNamed(d + "/other.bin.times", "x")}),
            d + "/sub/../other.bin.times is x (" + d + "/other.bin.times)");
  EXPECT_EQ(RefuseTarget(d + "/new.bin", {InputNamed(d + "/new2.bin", "x")}), "");
  fs::remove_all(dir);
}

TEST(RecordTarget, EitherNameOfACaptureGivesBoth) {
  EXPECT_EQ(CaptureNames("/a/x.bin"), (std::vector<std::string>{"/a/x.bin", "/a/x.bin.times"}));
  EXPECT_EQ(CaptureNames("/a/x.bin.times"),
            (std::vector<std::string>{"/a/x.bin", "/a/x.bin.times"}));
  EXPECT_EQ(CaptureNames(".times"), (std::vector<std::string>{".times", ".times.times"}));
}

}  // namespace
}  // namespace tolvane::record
