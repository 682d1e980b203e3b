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

/// Reads "D6 6D 10 10", "d66d1010" or "D66D 1010": pairs of hex digits, any letter case, with
/// blanks (spaces, tabs) allowed between bytes but not inside one. A line with no byte, a
/// character that is no hex digit or blank, and a group with an odd number of digits are
/// refused, with a reason that names the place. `text` is UTF-8; columns count characters
/// from 1.
HexLine ParseHexLine(std::string_view text);

/// The bytes as the line shows them: two upper-case digits each, one space between.
std::string FormatHexLine(const std::vector<std::uint8_t>& bytes);

}  // namespace tolvane::serial
