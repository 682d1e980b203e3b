// The number-to-text forms: the same bytes as the C library's printf in the C locale, for
// every value a file may carry, and the same again under a German locale.
#include "text/number_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decode/csv.h"
#include "decode/readouts.h"
#include "sim/frame_encoder.h"
#include "support/german_locale.h"

namespace tolvane::text {
namespace {

std::string Printf(const char* format, int precision, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, precision, value);
  return buffer;
}

// Values where the forms change: the exponent's thresholds, rounding up into a new digit,
// the extremes of a double, zero's sign, and what a frame's raw count over its scale gives.
std::vector<double> EdgeValues() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                0.1,
                                1.0 / 3,
                                2.0 / 3,
                                1e-4,
                                9.99995e-5,
                                1e-5,
                                0.000123456789,
                                123456.0,
                                999999.5,
                                1234567.0,
                                9.9999999,
                                99.5,
                                0.125,
                                2.675,
                                1e15,
                                999999999999999.9,
                                1e16,
                                1e21,
                                1e22,
                                -1.5e-300,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                std::numeric_limits<double>::denorm_min(),
                                -32768 / 16.384,
                                32767 / 327.68,
                                -123 / 660.0,
                                101325.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(31);
  for (int k = 0; k < 20000; ++k) {
    double v;
    const std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isnan(v)) values.push_back(v);
  }
  std::uniform_real_distribution<double> unit(-1000.0, 1000.0);
  for (int k = 0; k < 20000; ++k) values.push_back(unit(rng));
  return values;
}

TEST(NumberText, GeneralIsTheCLibrarysPercentG) {
  struct Case {
    double value;
    int digits;
    Letters letters;
    const char* want;
  };
  const Case cases[] = {
      {0.0001, 6, Letters::Small, "0.0001"},
      {0.00001, 6, Letters::Small, "1e-05"},
      {0.00001, 15, Letters::Capital, "1E-05"},
      {123456, 6, Letters::Small, "123456"},
      {1234567, 6, Letters::Small, "1.23457e+06"},
      {9.99999, 5, Letters::Small, "10"},
      {0.5, 0, Letters::Small, "0.5"},
      {2.5, 1, Letters::Small, "2"},
      {-0.0, 6, Letters::Small, "-0"},
      {-std::numeric_limits<double>::infinity(), 15, Letters::Capital, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), 6, Letters::Small, "nan"},
      {1.0 / 3, 40, Letters::Small, "0.33333333333333331"},  // more than 17: 17
  };
  for (const Case& c : cases) {
    EXPECT_EQ(General(c.value, c.digits, c.letters), c.want) << c.value << " " << c.digits;
  }
  // Every digit count a writer uses, against printf itself.
  for (const double v : EdgeValues()) {
    for (const int digits : {1, 3, 4, 6, 10, 15, 17}) {
      ASSERT_EQ(General(v, digits), Printf("%.*g", digits, v)) << v << " " << digits;
      ASSERT_EQ(General(v, digits, Letters::Capital), Printf("%.*G", digits, v));
    }
  }
  std::string out = "x=";
  AppendGeneral(out, 0.25, 6);
  EXPECT_EQ(out, "x=0.25");
}

TEST(NumberText, FixedIsTheCLibrarysPercentF) {
  struct Case {
    double value;
    int decimals;
    const char* want;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},  // an exact half: to the even digit
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // its double lies below the half
      {-0.0004, 3, "-0.000"},
      {99.9996, 3, "100.000"},
      {7.5, 0, "8"},
      {1e20, 1, "100000000000000000000.0"},
      {std::numeric_limits<double>::infinity(), 3, "inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.value, c.decimals), c.want) << c.value;
  for (const double v : EdgeValues()) {
    for (const int decimals : {0, 1, 3, 9}) {
      ASSERT_EQ(Fixed(v, decimals), Printf("%.*f", decimals, v)) << v << " " << decimals;
    }
  }
  EXPECT_EQ(Fixed(DBL_MAX, 3).size(), 309u + 4u);
}

TEST(NumberText, ShortestReadsBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {{0.1, "0.1"},    {1.0 / 3, "0.3333333333333333"},
                        {1e22, "1e+22"}, {5e-324, "5e-324"},
                        {-0.0, "-0"},    {100.0, "100"}};
  for (const Case& c : cases) EXPECT_EQ(Shortest(c.value), c.want);
  for (const double v : EdgeValues()) {
    if (!std::isfinite(v)) continue;
    const std::string text = Shortest(v);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    ASSERT_LE(text.size(), kNumberChars);
  }
}

TEST(NumberText, IntegersAndZeroPaddedDigits) {
  std::string out;
  AppendInteger(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  AppendInteger(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  AppendZeroPadded(out, 7, 3);
  out += ' ';
  AppendZeroPadded(out, 0, 9);
  out += ' ';
  AppendZeroPadded(out, 123456789, 9);
  out += ' ';
  AppendZeroPadded(out, 1234, 2);  // wider than asked: every digit
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 007 000000000 123456789 1234");
}

// Files carry a decimal point whatever the process's locale; only the readouts' own separator
// follows the user.
TEST(NumberText, TheSameTextsUnderAGermanLocale) {
  char pattern[] = "/tmp/number_text_test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string why = test::UseGermanLocale(folder);
  if (!why.empty()) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << why;
  }
  // The locale is in force: printf writes a comma.
  char printed[16];
  std::snprintf(printed, sizeof printed, "%g", 0.5);
  EXPECT_STREQ(printed, "0,5");
  EXPECT_EQ(General(0.5, 6), "0.5");
  EXPECT_EQ(General(1.5e-7, 15, Letters::Capital), "1.5E-07");
  EXPECT_EQ(Fixed(-2.25, 3), "-2.250");
  EXPECT_EQ(Shortest(0.1), "0.1");
  EXPECT_EQ(decode::FormatGeneral(-0.5, '.'), "-0.5");
  EXPECT_EQ(decode::FormatGeneral(-0.5, ','), "-0,5");
  EXPECT_EQ(decode::FormatFixed(12.345678, 3, '.'), "12.346");
  EXPECT_EQ(decode::FormatFixed(1e300, 2, '.').substr(0, 4), "1000");
  EXPECT_EQ(decode::FormatFixed(1e300, 2, '.').substr(301), ".00");
  EXPECT_EQ(decode::FormatSeconds(-1), "-0.000000001");
  // An Acc frame's line: raw 2048, -1024, 0 at 4096 counts per g.
  const std::vector<std::uint8_t> acc = sim::EncodeTriple(decode::FrameType::Acc, 2048, -1024, 0);
  EXPECT_EQ(decode::FrameCsvLine(0, decode::FrameType::Acc, acc.data(), 1'500'000'000, true),
            "0,1.500000000,Acc,,,,0.5,-0.25,0,,,,,,,,,");
  test::RestoreCLocale();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tolvane::text
