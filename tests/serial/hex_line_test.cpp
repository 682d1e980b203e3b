// The send line's hex bytes: what it takes and how it refuses the rest.
#include "serial/hex_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::serial {
namespace {

TEST(HexLine, BytesOrTheReason) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const std::vector<std::uint8_t> imu{0xD6, 0x6D, 0x10, 0x10};
  const std::vector<Case> cases{
      {"D6 6D 10 10", imu, ""},
      {"d66d1010", imu, ""},
      {"D66D 1010", imu, ""},
      {"\t d6  6D\t10 10  ", imu, ""},
      {"00 ff A7", {0x00, 0xFF, 0xA7}, ""},
      {"", {}, "no bytes to send: type them in hex, e.g. D6 6D 10 10"},
      {"   ", {}, "no bytes to send: type them in hex, e.g. D6 6D 10 10"},
      {"D6 6G", {}, "\"G\" at column 5 is not a hex digit (0-9, A-F)"},
      {"0xD6", {}, "\"x\" at column 2 is not a hex digit (0-9, A-F)"},
      {"D6,6D", {}, "\",\" at column 3 is not a hex digit (0-9, A-F)"},
      {"D6 \xC3\xA9", {}, "\"\xC3\xA9\" at column 4 is not a hex digit (0-9, A-F)"},
      {"\xC3\xA9 D6 Z", {}, "\"\xC3\xA9\" at column 1 is not a hex digit (0-9, A-F)"},
      {"D6 6D1 0", {}, "\"6D1\" at column 4 has an odd number of digits: each byte takes two"},
      {"D", {}, "\"D\" at column 1 has an odd number of digits: each byte takes two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HexLine line = ParseHexLine(c.text);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.bytes, c.bytes);
    EXPECT_EQ(line.Ok(), std::string(c.error).empty());
  }
  EXPECT_EQ(FormatHexLine({0xD6, 0x6D, 0x0A, 0x00}), "D6 6D 0A 00");
  EXPECT_EQ(FormatHexLine({}), "");
}

}  // namespace
}  // namespace tolvane::serial
