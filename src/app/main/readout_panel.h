// The readout panel Picture1: check boxes, decay labels, separator lines and the two grids.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <array>
#include <cstdint>

#include "decode/readouts.h"

class QCheckBox;
class QLabel;
class QTableWidget;

namespace tolvane::app {

/// A colour as the design stores it, &H00BBGGRR.
QColor ColorFromBgr(std::uint32_t bgr);

/// The panel's font: "宋体" 9 pt (character set 134, simplified Chinese). Where it is missing,
/// SimSun, then DejaVu Sans for Latin text and symbols, then WenQuanYi Micro Hei for Chinese.
QFont SongTiFont(bool bold);

/// The readout panel. Shows the texts of a `decode::Readouts` model and never formats a number
/// itself. Its children keep their design places (in twips, turned into pixels at the
/// `dotsPerInch` given at construction) except the grids' left edges, which the main window's
/// layout moves with `PlaceGrids`.
///
/// Object names follow the design names; a control array item is named with its index in
/// parentheses: "ChkT(0)" .. "ChkT(3)", "ChkX(0)", "Labd(2)" and so on. The decay factor of a
/// decay label `Labd(g)` is its dynamic property "tag", a QString, "1" at start.
class ReadoutPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGroups = 4;
  /// Every cell of the change mask of `decode::Readouts::TakeChanges`.
  static constexpr std::uint64_t kAllCells = (std::uint64_t{1} << decode::Readouts::kCellCount) - 1;

  /// Separator lines, at these x positions in twips, from the panel's top past its bottom.
  static constexpr std::array<double, 3> kSeparatorTwips = {2040, 4080, 6120};

  ReadoutPanel(double dotsPerInch, QWidget* parent);

  /// The grid set-up of start-up: column widths, row heights, the alignment of column 0 of
  /// `MSFlexGrid1`, and every text of `readouts` (the cells, and the axis boxes' captions,
  /// which the model also holds from the start).
  void SetUpGrids(const decode::Readouts& readouts);

  /// Shows the texts of `readouts` named by `changes` (a mask as `Readouts::TakeChanges` gives),
  /// and touches no other widget.
  void ShowReadouts(const decode::Readouts& readouts, std::uint64_t changes);

  /// Moves the grids' left edges (pixels, panel coordinates); nothing else of them moves.
  void PlaceGrids(int grid1Left, int grid2Left);

  /// The text colour of axis box `axis` (0 X, 1 Y, 2 Z) of group `group`: the trace colour.
  static QColor AxisColor(int group, int axis);

  std::array<QCheckBox*, kGroups> ChkT{};
  std::array<QCheckBox*, kGroups> ChkX{};
  std::array<QCheckBox*, kGroups> ChkY{};
  std::array<QCheckBox*, kGroups> ChkZ{};
  std::array<QLabel*, kGroups> Labd{};
  QTableWidget* MSFlexGrid1 = nullptr;
  QTableWidget* MSFlexGrid2 = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCheckBox* AxisBox(int group, int axis) const;
  QTableWidget* MakeGrid(const char* name, int rows, int columns);
  int Pixels(double twips) const;

  double dotsPerInch_;
};

}  // namespace tolvane::app
