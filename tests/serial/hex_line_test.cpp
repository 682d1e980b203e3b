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
      // Pasted notations.
      {"0xD6 0x6D 0x10 0x10", imu, ""},
      {"0XD6,0x6d,0x10,0x10", imu, ""},
      {"D6,6D,10,10", imu, ""},
      {"D6, 6D, 10, 10,", imu, ""},
      {"D6-6D-10-10", imu, ""},
      {"D6:6D:10:10", imu, ""},
      {"D6;6D;10;10", imu, ""},
      {"0x0 0xA 0xff", {0x00, 0x0A, 0xFF}, ""},
      {"00 0A", {0x00, 0x0A}, ""},  // a leading 0 is no prefix
      {"0x", {}, "\"0x\" at column 1 has no hex digits"},
      {"D6 0x,", {}, "\"0x\" at column 4 has no hex digits"},
      {"0xD66D",
       {},
       "\"0xD66D\" at column 1 is more than one byte: write each byte as 0xNN, e.g. 0xD6 0x6D"},
      {"0xG1", {}, "\"G\" at column 3 is not a hex digit (0-9, A-F)"},
      {"D6 x6D", {}, "\"x\" at column 4 is not a hex digit (0-9, A-F)"},
      {"D6 0x6D0x10", {}, "\"x\" at column 9 is not a hex digit (0-9, A-F)"},
      {"D6/6D", {}, "\"/\" at column 3 is not a hex digit (0-9, A-F)"},
      {"D6-6D1", {}, "\"6D1\" at column 4 has an odd number of digits: each byte takes two"},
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

TEST(HexLine, SentReportShowsTheCountAndTheFirstBytes) {
  std::vector<std::uint8_t> many(1667);
  for (std::size_t k = 0; k < many.size(); ++k) many[k] = static_cast<std::uint8_t>(k);
  const std::vector<std::uint8_t> sixteen(many.begin(), many.begin() + 16);
  const std::vector<std::uint8_t> seventeen(many.begin(), many.begin() + 17);
  const std::string first16 = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string report;
  };
  const std::vector<Case> cases{
      {{0xD6}, "Sent 1 byte: D6"},
      {{0xD6, 0x6D, 0x10, 0x10}, "Sent 4 bytes: D6 6D 10 10"},
      {sixteen, "Sent 16 bytes: " + first16},
      {seventeen, "Sent 17 bytes: " + first16 + " \u2026"},
      {many, "Sent 1,667 bytes: " + first16 + " \u2026"},
      {std::vector<std::uint8_t>(1234567, 0xA7),
       "Sent 1,234,567 bytes: A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 A7 \u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(SentReport(c.bytes), c.report);
  }
}

}  // namespace
}  // namespace tolvane::serial
