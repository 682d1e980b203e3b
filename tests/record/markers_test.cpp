// The markers file: the text written and read back, every refusal with its message, files that
// are no markers file, and the write through the output primitive.
#include "record/markers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;

class MarkersFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-markers-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST(Markers, PathIsBesideTheBytesFileWhicheverNameIsGiven) {
  EXPECT_EQ(MarkersPathOf("a/x.bin"), "a/x.bin.markers");
  EXPECT_EQ(MarkersPathOf("a/x.bin.times"), "a/x.bin.markers");
  EXPECT_EQ(MarkersPathOf(".times"), ".times.markers");
}

TEST(Markers, TextIsWrittenInOrderOfTimeAndReadBackTheSame) {
  const std::vector<Marker> markers = {{2'500'000'000, "motor on"},
                                       {-5, ""},
                                       {1'000'000'000, "tab\there \\ \xC3\xBC"},
                                       {1'000'000'000, "same time, later"}};
  const std::string text = FormatMarkers(markers);
  EXPECT_EQ(text,
            "tolvane-markers 1\n-5\t\n1000000000\ttab\\there \\\\ \xC3\xBC\n"
            "1000000000\tsame time, later\n2500000000\tmotor on\n");
  std::string error;
  const auto back = ParseMarkers(text, "m", error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, (std::vector<Marker>{markers[1], markers[2], markers[3], markers[0]}));
}

TEST(Markers, WrittenTextsAreOneLineOfUtf8WithinTheLimit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two\nlines\r", "two lines "},              // line ends become blanks
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // not UTF-8: the replacement character
      {std::string(999, 'a') + "\xC3\xBC", std::string(999, 'a')},  // cut at a whole character
  };
  for (const auto& [given, kept] : cases) {
    std::string error;
    const auto back = ParseMarkers(FormatMarkers({{7, given}}), "m", error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].text, kept);
  }
}

TEST(Markers, BrokenTextIsRefusedNamingTheFileAndLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "'m' is empty, not a markers file"},
      {"markers\n1\tx\n", "'m' is not a markers file (its first line is not 'tolvane-markers 1')"},
      {"tolvane-markers 2\n1\tx\n", "'m' is markers format '2'; this program reads version 1"},
      {"tolvane-markers 1\n1 x\n", "'m' line 2: no tab between the time and the text"},
      {"tolvane-markers 1\n1\tok\n\n", "'m' line 3: no tab between the time and the text"},
      {"tolvane-markers 1\n1.5\tx\n",
       "'m' line 2: the time '1.5' is not a whole number of nanoseconds"},
      {"tolvane-markers 1\n-\tx\n",
       "'m' line 2: the time '-' is not a whole number of nanoseconds"},
      {"tolvane-markers 1\n\tx\n", "'m' line 2: the time '' is not a whole number of nanoseconds"},
      {"tolvane-markers 1\n99999999999999999999\tx\n",
       "'m' line 2: the time '99999999999999999999' is not a whole number of nanoseconds"},
      {"tolvane-markers 1\n999999999999999999\tx\n",
       "'m' line 2: the time 999999999999999999 ns lies beyond any recording's length"},
      {"tolvane-markers 1\n1\t\xFF\n", "'m' line 2: the text is not UTF-8"},
      {"tolvane-markers 1\n1\t\xED\xA0\x80\n", "'m' line 2: the text is not UTF-8"},  // surrogate
      {"tolvane-markers 1\n1\ta\\nb\n", "'m' line 2: a backslash that is neither \\\\ nor \\t"},
      {"tolvane-markers 1\n1\ta\\\n", "'m' line 2: a backslash that is neither \\\\ nor \\t"},
      {"tolvane-markers 1\n1\ta\rb\n", "'m' line 2: a control character in the text"},
      {"tolvane-markers 1\n1\t" + std::string(1001, 'a') + "\n",
       "'m' line 2: a text longer than 1000 bytes"},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseMarkers(text, "m", error)) << text;
    EXPECT_EQ(error, message) << text;
  }
  // The first line alone, with or without its end, holds no marker.
  for (const char* text : {"tolvane-markers 1", "tolvane-markers 1\n"}) {
    std::string error;
    const auto none = ParseMarkers(text, "m", error);
    ASSERT_TRUE(none) << error;
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(MarkersFiles, FilesThatAreNoMarkersFileAreRefusedAndAMissingOneIsNone) {
  const MarkersRead missing = ReadMarkersFile((dir_ / "none.markers").string());
  EXPECT_FALSE(missing.found);
  EXPECT_TRUE(missing.error.empty());
  EXPECT_TRUE(missing.markers.empty());

  const std::string good = Write("good.markers", "tolvane-markers 1\n5\tx\n");
  const MarkersRead read = ReadMarkersFile(good);
  EXPECT_TRUE(read.found);
  EXPECT_EQ(read.markers, (std::vector<Marker>{{5, "x"}}));

  const std::string broken = Write("broken.markers", "tolvane-markers 1\n5\tx\nnonsense\n");
  EXPECT_EQ(ReadMarkersFile(broken).error,
            "'" + broken + "' line 3: no tab between the time and the text");
  EXPECT_TRUE(ReadMarkersFile(broken).markers.empty());

  // A FIFO with no writer neither blocks nor passes as a file.
  const std::string fifo = (dir_ / "fifo.markers").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadMarkersFile(fifo).error, "'" + fifo + "' is not a regular file");
  EXPECT_EQ(ReadMarkersFile(dir_.string()).error, "'" + dir_.string() + "' is not a regular file");

  const std::string big = (dir_ / "big.markers").string();
  fs::resize_file(Write("big.markers", "tolvane-markers 1\n"), kMaxMarkersBytes + 1);
  EXPECT_EQ(ReadMarkersFile(big).error,
            "'" + big + "' is larger than 16 MiB, too large for a markers file");
}

TEST_F(MarkersFiles, WriteReplacesTheFileWholeAndRefusesAnInputInUse) {
  const std::string path = Write("c.bin.markers", "old");
  std::string error;
  ASSERT_TRUE(WriteMarkersFile(path, {{1, "a"}}, {}, error)) << error;
  EXPECT_EQ(Read(path), "tolvane-markers 1\n1\ta\n");
  const std::vector<InputFile> inputs = {InputNamed(path, "the capture being replayed")};
  EXPECT_FALSE(WriteMarkersFile(path, {{2, "b"}}, inputs, error));
  EXPECT_NE(error.find("the capture being replayed"), std::string::npos) << error;
  EXPECT_EQ(Read(path), "tolvane-markers 1\n1\ta\n");
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(Markers, JsonEscapesTheText) {
  EXPECT_EQ(MarkerJson({1'250'000'000, "say \"hi\"\t\\"}),
            R"({"time_s":1.250000000,"text":"say \"hi\"\u0009\\"})");
  EXPECT_EQ(MarkerJson({-1, ""}), R"({"time_s":-0.000000001,"text":""})");
}

}  // namespace
}  // namespace tolvane::record
