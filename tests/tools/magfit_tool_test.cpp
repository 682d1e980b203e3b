// tolvane-sim --tumble writes a capture at once and tolvane-decode --magfit gives the
// distortion back from it; the captures no fit can be made from are refused in one line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/frame_encoder.h"

namespace {

namespace fs = std::filesystem;
using tolvane::decode::FrameType;

constexpr const char* kSoftIron = "1.2,0.1,0.05,0.1,0.9,-0.08,0.05,-0.08,1.05";

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of a JSON value `name` (an array, nested or not, flattened; a number; true as 1
// and false as 0), from one object on one line. (No std::regex: GCC 12 warns falsely inside it
// under the sanitizers.)
std::vector<double> Numbers(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  std::size_t begin = at + key.size(), end = begin;
  if (end < json.size() && json[end] == '[') {
    int depth = 0;
    do {
      if (json[end] == '[') ++depth;
      if (json[end] == ']') --depth;
      ++end;
    } while (end < json.size() && depth > 0);
  } else {
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  }
  const std::string value = json.substr(begin, end - begin);
  if (value == "true") return {1};
  if (value == "false") return {0};
  std::vector<double> out;
  const char* p = value.c_str();
  while (*p != '\0') {
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
      char* next = nullptr;
      out.push_back(std::strtod(p, &next));
      p = next;
    } else {
      ++p;
    }
  }
  return out;
}

class MagFitTool : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tolvane-magfit-test-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  Result Shell(const std::string& cmd) {
    const int raw = std::system(
        (cmd + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'").c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(dir / "out");
    r.err = Slurp(dir / "err");
    return r;
  }
  fs::path Tumble(const std::string& args) {
    const fs::path capture = dir / "tumble.bin";
    const Result r = Shell(std::string("'") + TOLVANE_SIM_BIN + "' " + args + " --stdout >'" +
                           capture.string() + "'; true");
    EXPECT_EQ(r.err, "");
    return capture;
  }
  Result MagFit(const fs::path& capture) {
    return Shell(std::string("'") + TOLVANE_DECODE_BIN + "' --magfit '" + capture.string() + "'");
  }
  fs::path Write(const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir / "capture.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

TEST_F(MagFitTool, ATumbleCaptureGivesItsDistortionBackAndAPartialOneIsRefused) {
  struct Case {
    const char* mode;
    bool good;
  };
  const Case cases[] = {{"all", true}, {"cap", false}, {"flat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path capture =
        Tumble(std::string("--tumble ") + c.mode + " --field 45 --hard-iron 30,-20,10 " +
               "--soft-iron " + kSoftIron + " --duration 60 --seed 4");
    const Result r = MagFit(capture);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one JSON object, one line";
    EXPECT_EQ(Numbers(r.out, "good"), std::vector<double>{c.good ? 1.0 : 0.0}) << r.out;
    // The names scripts rely on stay; the new ones come beside them.
    for (const char* name :
         {"points", "field", "gaps", "variance", "wobble", "fit_error", "regions_filled",
          "rejected", "unconfirmed", "heading_error_deg", "halves_shift", "field_changed"})
      EXPECT_EQ(Numbers(r.out, name).size(), 1u) << name << " in " << r.out;
    EXPECT_EQ(Numbers(r.out, "field_changed"), std::vector<double>{0.0}) << r.out;
    EXPECT_NE(r.out.find("\"advice\":\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"advice\":\"\""), c.good ? r.out.find("\"advice\"") : std::string::npos)
        << "advice exactly when refused: " << r.out;
    const auto offset = Numbers(r.out, "offset");
    const auto matrix = Numbers(r.out, "matrix");
    ASSERT_EQ(offset.size(), 3u) << r.out;
    ASSERT_EQ(matrix.size(), 9u) << r.out;
    if (!c.good) {
      EXPECT_GE(Numbers(r.out, "gaps")[0], 15.0) << r.out;
      continue;
    }
    EXPECT_LT(Numbers(r.out, "heading_error_deg")[0], 1.0) << r.out;
    const Eigen::Vector3d expectOffset(0.30, -0.20, 0.10);
    EXPECT_LT(
        (Eigen::Vector3d(offset[0], offset[1], offset[2]) - expectOffset).cwiseAbs().maxCoeff(),
        0.003)
        << r.out;
    Eigen::Matrix3d soft, fitted;
    soft << 1.2, 0.1, 0.05, 0.1, 0.9, -0.08, 0.05, -0.08, 1.05;
    for (int i = 0; i < 9; ++i) fitted(i / 3, i % 3) = matrix[i];
    const Eigen::Matrix3d expected = soft.inverse() / std::cbrt(soft.inverse().determinant());
    EXPECT_LT((fitted - expected).cwiseAbs().maxCoeff(), 0.005) << r.out;
    EXPECT_NEAR(Numbers(r.out, "field")[0], 0.45 * std::cbrt(soft.determinant()), 0.003);
  }
}

// A capture of a tumble whose hard iron moved halfway, with a burst of wild frames: the wild
// ones are left out, and the halves (by the capture's order) show the moved field.
TEST_F(MagFitTool, AMovedFieldIsRefusedAndWildFramesAreLeftOut) {
  const fs::path before = Tumble("--tumble all --field 45 --hard-iron 30,-20,10 --soft-iron " +
                                 std::string(kSoftIron) + " --duration 60 --seed 4");
  std::vector<std::uint8_t> bytes;
  {
    const std::string first = Slurp(before);
    bytes.assign(first.begin(), first.end());
  }
  for (int i = 0; i < 5; ++i) {
    const auto wild = tolvane::sim::EncodeTriple(FrameType::Mag, 30000 - 4000 * i, -25000, 20000);
    bytes.insert(bytes.end(), wild.begin(), wild.end());
  }
  const fs::path after = Tumble("--tumble all --field 45 --hard-iron 36,-20,10 --soft-iron " +
                                std::string(kSoftIron) + " --duration 60 --seed 5");
  const std::string second = Slurp(after);
  bytes.insert(bytes.end(), second.begin(), second.end());
  const Result r = MagFit(Write(bytes));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Numbers(r.out, "good"), std::vector<double>{0.0}) << r.out;
  EXPECT_EQ(Numbers(r.out, "field_changed"), std::vector<double>{1.0}) << r.out;
  EXPECT_EQ(Numbers(r.out, "unconfirmed"), std::vector<double>{5.0}) << r.out;
  EXPECT_NE(r.out.find("the field changed during the session (moved near metal or a cable?)"),
            std::string::npos)
      << r.out;
}

TEST_F(MagFitTool, CapturesNoFitCanBeMadeFromGiveOneLineAndExitTwo) {
  using tolvane::sim::EncodeTriple;
  auto frames = [](int count, auto triple) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i) {
      const auto f = triple(i);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* says;
  };
  const Case cases[] = {
      {"empty", {}, "no magnetometer frames"},
      {"no Mag frames",
       frames(300, [](int i) { return EncodeTriple(FrameType::Acc, 10 * i, 0, 4096); }),
       "no magnetometer frames"},
      {"all points equal",
       frames(300, [](int) { return EncodeTriple(FrameType::Mag, 200, -100, 300); }),
       "(nearly) all the same: of 300 readings, 1 lie"},
      {"a few points",
       frames(5, [](int i) { return EncodeTriple(FrameType::Mag, 200 + 40 * i, -100, 300); }),
       "too few points"},
      {"on a line",
       frames(300, [](int i) { return EncodeTriple(FrameType::Mag, 10 * i, -2 * i, 300); }),
       "plane or a line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = MagFit(Write(c.bytes));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Shell(std::string("'") + TOLVANE_SIM_BIN + "' --tumble sideways").status, 2);
  EXPECT_EQ(
      Shell(std::string("'") + TOLVANE_SIM_BIN + "' --tumble all --soft-iron 1,2,0,0,1,0,0,0,1")
          .status,
      2);
  EXPECT_EQ(Shell(std::string("'") + TOLVANE_SIM_BIN + "' --hard-iron 1,2,3").status, 2);
}

}  // namespace
