// Readout texts: the number-to-text forms and the cells of both grids and the captions.
#include "decode/readouts.h"

#include <cmath>

#include "text/number_text.h"

namespace tolvane::decode {

namespace {

constexpr const char* kGrid1Start[Readouts::kGrid1Rows][Readouts::kGrid1Cols] = {
    {"ALT", "", "m"},
    {"Press", "", "Pa"},
    {"Temp", "", "\u2103"},
    {"Head", "0", ""},
};

constexpr const char* kGrid2Start[Readouts::kGrid2Rows][Readouts::kGrid2Cols] = {
    {"", "     X", "     Y", "     Z", "unit"},
    {"ANGLE", "0", "0", "0", "Deg"},
    {"GYRO", "0", "0", "0", "DPS"},
    {"ACC", "0", "0", "0", "g"},
    {"MAG", "", "", "", "Ga"},
};

constexpr char kAxisLetters[Readouts::kAxes] = {'X', 'Y', 'Z'};

void ReplacePoint(std::string& text, char decimalSeparator) {
  if (decimalSeparator == '.') return;
  for (char& c : text) {
    if (c == '.') c = decimalSeparator;
  }
}

}  // namespace

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
  if (!std::isfinite(value) || decimals < 0 || decimals > 9) {
    std::string text = text::Fixed(value, decimals < 0 ? 0 : decimals % 10);
    ReplacePoint(text, decimalSeparator);
    return text;
  }
  std::int64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  // std::round takes halves away from zero; printf would round them to even.
  const double rounded = std::round(value * static_cast<double>(scale));
  if (std::fabs(rounded) >= 9.0e18) {
    std::string text = text::Fixed(value, decimals);
    ReplacePoint(text, decimalSeparator);
    return text;
  }
  const auto whole = static_cast<std::int64_t>(rounded);
  const std::uint64_t magnitude =
      whole < 0 ? static_cast<std::uint64_t>(-whole) : static_cast<std::uint64_t>(whole);
  std::string text;
  if (whole < 0) text += '-';
  text::AppendInteger(text, magnitude / static_cast<std::uint64_t>(scale));
  if (decimals > 0) {
    text += decimalSeparator;
    text::AppendZeroPadded(text, magnitude % static_cast<std::uint64_t>(scale), decimals);
  }
  return text;
}

void AppendGeneral(std::string& out, double value, char decimalSeparator) {
  if (value == 0.0) {  // also -0.0
    out += '0';
    return;
  }
  char buffer[text::kNumberChars];
  char* const end = text::WriteGeneral(buffer, value, 15, text::Letters::Capital);
  if (decimalSeparator != '.') {
    for (char* c = buffer; c != end; ++c) {
      if (*c == '.') *c = decimalSeparator;
    }
  }
  out.append(buffer, end);
}

std::string FormatGeneral(double value, char decimalSeparator) {
  std::string text;
  AppendGeneral(text, value, decimalSeparator);
  return text;
}

std::string FormatCaption(char axisLetter, double value, char decimalSeparator) {
  std::string text;
  text.reserve(24);
  text += axisLetter;
  text += ": ";
  text += FormatGeneral(value, decimalSeparator);
  return text;
}

Readouts::Readouts(char decimalSeparator) : separator_(decimalSeparator) { Reset(); }

void Readouts::Reset() {
  for (int r = 0; r < kGrid1Rows; ++r) {
    for (int c = 0; c < kGrid1Cols; ++c) SetGrid1Text(r, c, kGrid1Start[r][c]);
  }
  for (int r = 0; r < kGrid2Rows; ++r) {
    for (int c = 0; c < kGrid2Cols; ++c) SetGrid2Text(r, c, kGrid2Start[r][c]);
  }
  for (int g = 0; g < kGroups; ++g) {
    for (int a = 0; a < kAxes; ++a) {
      Cell& cell = captions_[IndexC(g, a)];
      cell = Cell{};
      cell.axis = kAxisLetters[a];
      cell.text = std::string(1, kAxisLetters[a]) + ":      0";
      changed_ |= std::uint64_t{1} << (kCaptionBit + IndexC(g, a));
    }
  }
}

void Readouts::SetDecimalSeparator(char separator) {
  if (separator == separator_) return;
  separator_ = separator;
  auto restale = [this](auto& cells, int firstBit) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k].form != TextForm::Literal) {
        cells[k].stale = true;
        changed_ |= std::uint64_t{1} << (firstBit + static_cast<int>(k));
      }
    }
  };
  restale(grid1_, kGrid1Bit);
  restale(grid2_, kGrid2Bit);
  restale(captions_, kCaptionBit);
}

const std::string& Readouts::Text(const Cell& cell) const {
  if (cell.stale) {
    switch (cell.form) {
      case TextForm::Literal:
        break;
      case TextForm::Fixed2:
        cell.text = FormatFixed(cell.value, 2, separator_);
        break;
      case TextForm::Fixed3:
        cell.text = FormatFixed(cell.value, 3, separator_);
        break;
      case TextForm::General:
        cell.text = FormatGeneral(cell.value, separator_);
        break;
      case TextForm::Caption:
        cell.text = FormatCaption(cell.axis, cell.value, separator_);
        break;
    }
    cell.stale = false;
  }
  return cell.text;
}

void Readouts::SetNumber(Cell& cell, double value, TextForm form) {
  cell.form = form;
  cell.value = value;
  cell.stale = form != TextForm::Literal;
}

void Readouts::SetGrid1(int row, int col, double value, TextForm form) {
  SetNumber(grid1_[Index1(row, col)], value, form);
  changed_ |= std::uint64_t{1} << (kGrid1Bit + Index1(row, col));
}

void Readouts::SetGrid2(int row, int col, double value, TextForm form) {
  SetNumber(grid2_[Index2(row, col)], value, form);
  changed_ |= std::uint64_t{1} << (kGrid2Bit + Index2(row, col));
}

void Readouts::SetLiteral(Cell& cell, std::string text) {
  cell.form = TextForm::Literal;
  cell.stale = false;
  cell.text = std::move(text);
}

void Readouts::SetGrid1Text(int row, int col, std::string text) {
  SetLiteral(grid1_[Index1(row, col)], std::move(text));
  changed_ |= std::uint64_t{1} << (kGrid1Bit + Index1(row, col));
}

void Readouts::SetGrid2Text(int row, int col, std::string text) {
  SetLiteral(grid2_[Index2(row, col)], std::move(text));
  changed_ |= std::uint64_t{1} << (kGrid2Bit + Index2(row, col));
}

void Readouts::SetCaption(int group, int axis, double rawValue) {
  Cell& cell = captions_[IndexC(group, axis)];
  cell.axis = kAxisLetters[axis];
  SetNumber(cell, rawValue, TextForm::Caption);
  changed_ |= std::uint64_t{1} << (kCaptionBit + IndexC(group, axis));
}

void Readouts::CopyHeading() {
  const Cell& source = grid2_[Index2(1, 3)];
  Cell& head = grid1_[Index1(3, 1)];
  head.form = source.form;
  head.value = source.value;
  head.stale = source.stale;
  if (!source.stale) head.text = source.text;
  changed_ |= std::uint64_t{1} << (kGrid1Bit + Index1(3, 1));
}

}  // namespace tolvane::decode
