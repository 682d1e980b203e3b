// Numbers to text for everything written to a file or read by another program: the same bytes
// in every locale (a decimal point, never the user's comma), at memory speed (std::to_chars).
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>

namespace tolvane::text {

/// The exponent and the words "inf" and "nan" in small or capital letters, as printf's %g and
/// %G write them.
enum class Letters { Small, Capital };

/// Room enough for any `WriteGeneral` with up to `kMaxGeneralDigits` digits, and for any
/// `WriteShortest`.
inline constexpr std::size_t kNumberChars = 32;
inline constexpr int kMaxGeneralDigits = 17;

/// `value` with `digits` significant digits (0 counts as 1; more than `kMaxGeneralDigits` as
/// that many), as printf's "%.<digits>g" (or "%.<digits>G") writes it in the C locale: trailing
/// zeros dropped, an exponent where it is below -4 or not below `digits` ("1e-05", "0.0001",
/// "123456", "1.23457e+06"), "-0" for negative zero, "inf", "-inf", "nan", "-nan". Writes at
/// `first`, which has room for `kNumberChars` characters; returns one past the last written.
char* WriteGeneral(char* first, double value, int digits, Letters letters = Letters::Small);
/// `WriteGeneral` appended to `out`.
void AppendGeneral(std::string& out, double value, int digits, Letters letters = Letters::Small);
/// `WriteGeneral` as a string.
std::string General(double value, int digits, Letters letters = Letters::Small);

/// The shortest text that reads back as exactly `value` ("0.1", "1e+22", "5e-324"), in
/// std::to_chars' plain form; at most `kNumberChars` characters.
char* WriteShortest(char* first, double value);
void AppendShortest(std::string& out, double value);
std::string Shortest(double value);

/// `value` with `decimals` digits after the point (0 to 100; none and no point for 0), rounded
/// as printf's "%.<decimals>f" rounds in the C locale: the double's exact value, an exact half
/// to the even digit (0.125 to 2 decimals is "0.12", 2.675 is "2.67" as its double lies below
/// the half); "inf" and "nan" as `General`. Any magnitude: 1e300 gives all of its 301 digits.
void AppendFixed(std::string& out, double value, int decimals);
std::string Fixed(double value, int decimals);

/// An integer in decimal, with a minus sign where negative.
template <std::integral T>
void AppendInteger(std::string& out, T value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

/// `value` (below 10^width) with leading zeros to `width` digits (at most 19): 7 to 3 is "007".
void AppendZeroPadded(std::string& out, unsigned long long value, int width);

}  // namespace tolvane::text
