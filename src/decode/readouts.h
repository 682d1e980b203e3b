// The readout texts as a plain model: both grids' cells and the twelve axis captions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tolvane::decode {

/// How a cell's number is turned into text.
enum class TextForm : std::uint8_t {
  Literal,  ///< the text as written
  Fixed2,   ///< "0.00"
  Fixed3,   ///< "0.000"
  General,  ///< general number text (at most 15 significant digits, no trailing zeros)
  Caption,  ///< axis letter, ": ", general number text
};

/// Fixed-point text with `decimals` decimals, halves rounded away from zero, no minus sign on
/// a value that rounds to zero, no digit grouping.
std::string FormatFixed(double value, int decimals, char decimalSeparator);
/// General number text: at most 15 significant digits, no trailing zeros, no grouping; an
/// exponent as "1.5E-05" where printf's "%.15G" writes one, and "0" for zero of either sign.
/// The same text in every locale: only `decimalSeparator` differs.
std::string FormatGeneral(double value, char decimalSeparator);
/// `FormatGeneral` appended to `out`.
void AppendGeneral(std::string& out, double value, char decimalSeparator);
/// "X: ", "Y: " or "Z: " followed by the general number text of `value`.
std::string FormatCaption(char axisLetter, double value, char decimalSeparator);

/// The texts the readout panel shows. Numeric writes are cheap (the value is kept and turned
/// into text when first read), so the receive tick can write at line rate. Every write marks
/// the cell changed; `TakeChanges` hands the marks to whoever shows the texts.
class Readouts {
 public:
  static constexpr int kGrid1Rows = 4, kGrid1Cols = 3;  ///< MSFlexGrid1
  static constexpr int kGrid2Rows = 5, kGrid2Cols = 5;  ///< MSFlexGrid2
  static constexpr int kGroups = 4, kAxes = 3;          ///< ChkX/ChkY/ChkZ captions

  /// Which text a change mark names.
  enum class Target : std::uint8_t { Grid1, Grid2, Caption };

  /// Starts with the start-up texts of both grids and the captions "X:      0" and so on.
  explicit Readouts(char decimalSeparator = '.');

  /// Puts every text back to its start-up value (and marks all changed).
  void Reset();

  char decimalSeparator() const { return separator_; }
  /// Changes the separator used for numeric cells (marks every numeric cell changed).
  void SetDecimalSeparator(char separator);

  const std::string& Grid1(int row, int col) const { return Text(grid1_[Index1(row, col)]); }
  const std::string& Grid2(int row, int col) const { return Text(grid2_[Index2(row, col)]); }
  /// Caption of ChkX(group) (axis 0), ChkY(group) (axis 1) or ChkZ(group) (axis 2).
  const std::string& Caption(int group, int axis) const {
    return Text(captions_[IndexC(group, axis)]);
  }

  void SetGrid1(int row, int col, double value, TextForm form);
  void SetGrid2(int row, int col, double value, TextForm form);
  void SetGrid1Text(int row, int col, std::string text);
  void SetGrid2Text(int row, int col, std::string text);
  /// Writes the caption of the axis box: letter, ": ", raw value as general number text.
  void SetCaption(int group, int axis, double rawValue);
  /// Copies MSFlexGrid2 (1, 3) into MSFlexGrid1 (3, 1), the Head cell.
  void CopyHeading();

  /// Bit layout of the change marks: grid1 cells 0..11 (row-major), grid2 cells 12..36,
  /// captions 37..48 (group-major).
  static constexpr int kGrid1Bit = 0, kGrid2Bit = 12, kCaptionBit = 37, kCellCount = 49;
  /// Returns the cells written since the last call, and clears the marks.
  std::uint64_t TakeChanges() {
    std::uint64_t c = changed_;
    changed_ = 0;
    return c;
  }

 private:
  struct Cell {
    TextForm form = TextForm::Literal;
    char axis = 0;  ///< caption letter
    double value = 0.0;
    mutable bool stale = false;  ///< text not yet made from value
    mutable std::string text;
  };
  static int Index1(int row, int col) { return row * kGrid1Cols + col; }
  static int Index2(int row, int col) { return row * kGrid2Cols + col; }
  static int IndexC(int group, int axis) { return group * kAxes + axis; }
  const std::string& Text(const Cell& cell) const;
  static void SetNumber(Cell& cell, double value, TextForm form);
  static void SetLiteral(Cell& cell, std::string text);

  char separator_;
  std::array<Cell, kGrid1Rows * kGrid1Cols> grid1_;
  std::array<Cell, kGrid2Rows * kGrid2Cols> grid2_;
  std::array<Cell, kGroups * kAxes> captions_;
  std::uint64_t changed_ = 0;
};

}  // namespace tolvane::decode
