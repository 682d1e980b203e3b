// A line of hex bytes the user types to send to the module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::serial {

/// The bytes of a line, or why it is not one.
struct HexLine {
  std::vector<std::uint8_t> bytes;
  std::string error;  ///< "" when the line is good
  bool Ok() const { return error.empty(); }
};

/// Reads the notations people type or paste: "D6 6D 10 10", "d66d1010", "D66D 1010",
/// "0xD6 0x6D", "D6,6D", "D6-6D", "D6:6D". Bytes are pairs of hex digits, any letter case,
/// with separators (blanks, tabs, commas, hyphens, colons, semicolons) allowed between bytes
/// but not inside one; "0x" before a group makes it one byte of one or two digits. A line with
/// no byte, a character that is no hex digit or separator, a group with an odd number of
/// digits, and an 0x group longer than a byte are refused, with a reason that names the place.
/// `text` is UTF-8; columns count characters from 1.
HexLine ParseHexLine(std::string_view text);

/// The bytes as the line shows them: two upper-case digits each, one space between.
std::string FormatHexLine(const std::vector<std::uint8_t>& bytes);

/// Bytes shown by `SentReport` before the "…".
inline constexpr std::size_t kSentReportBytes = 16;

/// What the send line says after a write the system took in full: "Sent 1 byte: D6",
/// "Sent 4 bytes: D6 6D 10 10", and past `kSentReportBytes` bytes only the first of them and an
/// ellipsis: "Sent 1,667 bytes: 00 01 … 0F …" (thousands separated by commas). UTF-8.
std::string SentReport(const std::vector<std::uint8_t>& bytes);

}  // namespace tolvane::serial
