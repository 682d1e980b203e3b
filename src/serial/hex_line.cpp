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

/// What may stand between bytes: blanks, and the commas, hyphens, colons and semicolons of
/// pasted lists ("D6,6D", "D6-6D", "D6:6D").
bool Separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '-' || c == ':' || c == ';';
}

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
  const auto fail = [&line](std::string error) {
    line.bytes.clear();
    line.error = std::move(error);
    return line;
  };
  std::size_t column = 0;  // characters before `at`
  std::size_t at = 0;
  while (at < text.size()) {
    if (Separator(text[at])) {
      ++at;
      ++column;
      continue;
    }
    // A group: an optional 0x, then digits up to the next separator.
    const std::size_t groupStart = at, groupColumn = column + 1;
    const bool prefixed =
        text[at] == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X');
    if (prefixed) {
      at += 2;
      column += 2;
    }
    std::vector<int> digits;
    while (at < text.size() && !Separator(text[at])) {
      const int value = HexValue(text[at]);
      if (value < 0) {
        const std::size_t n = Utf8Length(static_cast<unsigned char>(text[at]));
        return fail(ColumnError(text.substr(at, n), column + 1, " is not a hex digit (0-9, A-F)"));
      }
      digits.push_back(value);
      ++at;
      ++column;
    }
    const std::string_view group = text.substr(groupStart, at - groupStart);
    if (prefixed) {
      // 0x names one byte: its order within a longer number would be a guess.
      if (digits.empty()) return fail(ColumnError(group, groupColumn, " has no hex digits"));
      if (digits.size() > 2) {
        return fail(ColumnError(group, groupColumn,
                                " is more than one byte: write each byte as 0xNN, e.g. 0xD6 0x6D"));
      }
      if (digits.size() == 1) digits.insert(digits.begin(), 0);
    } else if (digits.size() % 2 != 0) {
      return fail(
          ColumnError(group, groupColumn, " has an odd number of digits: each byte takes two"));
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

std::string SentReport(const std::vector<std::uint8_t>& bytes) {
  std::string count = std::to_string(bytes.size());
  for (std::size_t at = count.size(); at > 3; at -= 3) count.insert(at - 3, 1, ',');
  const bool cut = bytes.size() > kSentReportBytes;
  const std::vector<std::uint8_t> shown(bytes.begin(),
                                        cut ? bytes.begin() + kSentReportBytes : bytes.end());
  std::string text = "Sent ";
  text += count;
  text += bytes.size() == 1 ? " byte: " : " bytes: ";
  text += FormatHexLine(shown);
  if (cut) text += " \u2026";
  return text;
}

}  // namespace tolvane::serial
