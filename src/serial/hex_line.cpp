// Reading and writing lines of hex bytes.
#include "serial/hex_line.h"

namespace tolvane::serial {

namespace {

/// "\"<what>\" at column <column><rest>", built by appending (GCC 12 warns falsely about the
/// chain of `+` on temporaries at -O2).
std::string ColumnError(std::string_view what, std::size_t column, std::string_view rest) {
  std::string text;
  text += '"';
  text += what;
  text += "\" at column ";
  text += std::to_string(column);
  text += rest;
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

/// The length in bytes of the UTF-8 character that starts with `lead`.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

HexLine ParseHexLine(std::string_view text) {
  HexLine line;
  std::size_t column = 0;  // characters before `at`
  std::size_t at = 0;
  while (at < text.size()) {
    if (Blank(text[at])) {
      ++at;
      ++column;
      continue;
    }
    // A group: digits up to the next blank.
    const std::size_t groupStart = at, groupColumn = column + 1;
    std::vector<int> digits;
    while (at < text.size() && !Blank(text[at])) {
      const int value = HexValue(text[at]);
      if (value < 0) {
        const std::size_t n = Utf8Length(static_cast<unsigned char>(text[at]));
        line.bytes.clear();
        line.error = ColumnError(text.substr(at, n), column + 1, " is not a hex digit (0-9, A-F)");
        return line;
      }
      digits.push_back(value);
      ++at;
      ++column;
    }
    if (digits.size() % 2 != 0) {
      line.bytes.clear();
      line.error = ColumnError(text.substr(groupStart, at - groupStart), groupColumn,
                               " has an odd number of digits: each byte takes two");
      return line;
    }
    for (std::size_t k = 0; k < digits.size(); k += 2) {
      line.bytes.push_back(static_cast<std::uint8_t>(digits[k] * 16 + digits[k + 1]));
    }
  }
  if (line.bytes.empty()) line.error = "no bytes to send: type them in hex, e.g. D6 6D 10 10";
  return line;
}

std::string FormatHexLine(const std::vector<std::uint8_t>& bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace tolvane::serial
