// The number-to-text forms over std::to_chars, which converts as the C locale's printf does.
#include "text/number_text.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tolvane::text {

namespace {

void Capitalise(char* first, char* last) {
  for (char* c = first; c != last; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

}  // namespace

char* WriteGeneral(char* first, double value, int digits, Letters letters) {
  digits = std::clamp(digits, 0, kMaxGeneralDigits);
  // 17 significant digits, a sign, a point and "e-308" fit well within kNumberChars.
  const auto r =
      std::to_chars(first, first + kNumberChars, value, std::chars_format::general, digits);
  if (letters == Letters::Capital) Capitalise(first, r.ptr);
  return r.ptr;
}

void AppendGeneral(std::string& out, double value, int digits, Letters letters) {
  char buffer[kNumberChars];
  out.append(buffer, WriteGeneral(buffer, value, digits, letters));
}

std::string General(double value, int digits, Letters letters) {
  char buffer[kNumberChars];
  return std::string(buffer, WriteGeneral(buffer, value, digits, letters));
}

char* WriteShortest(char* first, double value) {
  return std::to_chars(first, first + kNumberChars, value).ptr;
}

void AppendShortest(std::string& out, double value) {
  char buffer[kNumberChars];
  out.append(buffer, WriteShortest(buffer, value));
}

std::string Shortest(double value) {
  char buffer[kNumberChars];
  return std::string(buffer, WriteShortest(buffer, value));
}

void AppendFixed(std::string& out, double value, int decimals) {
  decimals = std::clamp(decimals, 0, 100);
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) {
    out.append(buffer, r.ptr);
    return;
  }
  // A large magnitude: up to 309 digits before the point.
  char wide[320 + 100 + 2];
  r = std::to_chars(wide, wide + sizeof wide, value, std::chars_format::fixed, decimals);
  out.append(wide, r.ptr);
}

std::string Fixed(double value, int decimals) {
  std::string out;
  AppendFixed(out, value, decimals);
  return out;
}

void AppendZeroPadded(std::string& out, unsigned long long value, int width) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto length = static_cast<int>(r.ptr - buffer);
  if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
  out.append(buffer, r.ptr);
}

}  // namespace tolvane::text
