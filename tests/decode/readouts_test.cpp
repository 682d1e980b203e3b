// The number-to-text forms and the readout model's start texts and change marks.
#include "decode/readouts.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::decode {
namespace {

TEST(TextForms, FixedPoint) {
  struct Case {
    double value;
    int decimals;
    char separator;
    const char* want;
  };
  const std::vector<Case> cases{
      {0.0, 2, '.', "0.00"},
      {90.0, 2, '.', "90.00"},
      {327.67, 2, '.', "327.67"},
      {-1.0, 3, '.', "-1.000"},
      {10.0, 3, '.', "10.000"},
      {256.0 / 4096, 3, '.', "0.063"},    // a half goes away from zero
      {-256.0 / 4096, 3, '.', "-0.063"},  // on both sides
      {-1.0 / 4096, 3, '.', "0.000"},     // no minus sign on a zero
      {-0.004, 2, '.', "0.00"},
      {1234567.891, 2, '.', "1234567.89"},  // no digit grouping
      {-5.0 / 100, 2, '.', "-0.05"},
      {0.5, 0, '.', "1"},
      {12.5, 2, ',', "12,50"},
      {-0.0625, 3, ',', "-0,063"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.decimals, c.separator), c.want) << c.value;
  }
}

TEST(TextForms, GeneralNumberAndCaption) {
  struct Case {
    double value;
    char separator;
    const char* want;
  };
  const std::vector<Case> cases{
      {-1234, '.', "-1234"},
      {101325, '.', "101325"},
      {25.3, '.', "25.3"},
      {-0.5, '.', "-0.5"},
      {25, '.', "25"},
      {0, '.', "0"},
      {-0.0, '.', "0"},
      {2147483647, '.', "2147483647"},
      {-2147483648.0, '.', "-2147483648"},
      {1.0 / 3, '.', "0.333333333333333"},  // 15 significant digits
      {-3276.8, ',', "-3276,8"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneral(c.value, c.separator), c.want);
  EXPECT_EQ(FormatCaption('X', -1234, '.'), "X: -1234");
  EXPECT_EQ(FormatCaption('Z', 12.5, ','), "Z: 12,5");
}

TEST(Readouts, StartTexts) {
  Readouts r;
  const char* grid1[4][3] = {
      {"ALT", "", "m"}, {"Press", "", "Pa"}, {"Temp", "", "\u2103"}, {"Head", "0", ""}};
  const char* grid2[5][5] = {{"", "     X", "     Y", "     Z", "unit"},
                             {"ANGLE", "0", "0", "0", "Deg"},
                             {"GYRO", "0", "0", "0", "DPS"},
                             {"ACC", "0", "0", "0", "g"},
                             {"MAG", "", "", "", "Ga"}};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) EXPECT_EQ(r.Grid1(row, col), grid1[row][col]);
  }
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 5; ++col) EXPECT_EQ(r.Grid2(row, col), grid2[row][col]);
  }
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(r.Caption(g, 0), "X:      0");
    EXPECT_EQ(r.Caption(g, 1), "Y:      0");
    EXPECT_EQ(r.Caption(g, 2), "Z:      0");
  }
}

TEST(Readouts, ChangeMarksAndSeparator) {
  Readouts r;
  EXPECT_NE(r.TakeChanges(), 0u);  // everything is new at start
  EXPECT_EQ(r.TakeChanges(), 0u);
  r.SetGrid2(1, 3, 329.5, TextForm::Fixed2);
  r.CopyHeading();
  r.SetCaption(2, 1, -7);
  const std::uint64_t changed = r.TakeChanges();
  const std::uint64_t want = (std::uint64_t{1} << (Readouts::kGrid2Bit + 1 * 5 + 3)) |
                             (std::uint64_t{1} << (Readouts::kGrid1Bit + 3 * 3 + 1)) |
                             (std::uint64_t{1} << (Readouts::kCaptionBit + 2 * 3 + 1));
  EXPECT_EQ(changed, want);
  EXPECT_EQ(r.Grid2(1, 3), "329.50");
  EXPECT_EQ(r.Grid1(3, 1), "329.50");
  EXPECT_EQ(r.Caption(2, 1), "Y: -7");

  // A new separator reaches the numeric texts, not the labels.
  r.SetGrid2(2, 1, 0.5, TextForm::Fixed3);
  r.TakeChanges();
  r.SetDecimalSeparator(',');
  EXPECT_EQ(r.Grid2(1, 3), "329,50");
  EXPECT_EQ(r.Grid1(3, 1), "329,50");
  EXPECT_EQ(r.Grid2(2, 1), "0,500");
  EXPECT_EQ(r.Grid2(0, 1), "     X");
  const std::uint64_t restaled = r.TakeChanges();
  EXPECT_TRUE(restaled & (std::uint64_t{1} << (Readouts::kGrid2Bit + 2 * 5 + 1)));
  EXPECT_FALSE(restaled & (std::uint64_t{1} << (Readouts::kGrid2Bit + 0 * 5 + 1)));
}

}  // namespace
}  // namespace tolvane::decode
