// The readout panel's widgets, their design places and colours, and the cell map to the model.
#include "app/main/readout_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextLayout>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include "app/main/layout.h"
#include "chart/trace_selection.h"

namespace tolvane::app {

namespace {

using decode::Readouts;

constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::uint32_t kBlack = 0x00000000;

/// Group boxes: caption, left, width (twips); all at top 120, 255 high, white text.
struct GroupBoxPlace {
  const char* caption;
  double left, width;
};
constexpr std::array<GroupBoxPlace, 4> kGroupBoxes = {{
    {"IMU", 120, 1455},
    {"GYRO", 2160, 1575},
    {"ACC", 4200, 1575},
    {"MAG", 6240, 855},
}};

/// Axis boxes of a group: left (twips); X, Y and Z at tops 480, 840 and 1200.
constexpr std::array<double, 4> kAxisLeft = {360, 2400, 4440, 6480};
constexpr std::array<double, 3> kAxisTop = {480, 840, 1200};
constexpr double kAxisWidth = 1665;
constexpr double kBoxHeight = 255;
constexpr double kGroupBoxTop = 120;

/// Text colours of the axis boxes as stored (&H00BBGGRR), [group][axis]: the trace colours.
constexpr std::uint32_t kAxisBgr[4][3] = {
    {0x00FFFFFF, 0x008080FF, 0x000000FF},
    {0x00C0FFC0, 0x000080FF, 0x00FF8080},
    {0x000040C0, 0x0000FF00, 0x0000C0C0},
    {0x0000FFFF, 0x00808080, 0x00C000C0},
};

/// Decay labels: left and width (twips), at top 1560, 255 high.
constexpr std::array<double, 4> kDecayLeft = {360, 2400, 4440, 6435};
constexpr std::array<double, 4> kDecayWidth = {1695, 1695, 1695, 1710};
constexpr double kDecayTop = 1560;

/// Grid geometry in twips.
constexpr std::array<double, 3> kGrid1ColumnWidths = {600, 1200, 300};
constexpr std::array<double, 5> kGrid2ColumnWidths = {800, 1200, 1200, 1200, 600};
constexpr double kGridRowHeight = 330;
/// Grid colours as stored: grid lines, and the area outside the cells.
constexpr std::uint32_t kGridLineBgr = 0x00C0C0C0;
constexpr std::uint32_t kGridOutsideBgr = 0x00808080;

QString ArrayName(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

QString FromModel(const std::string& text) { return QString::fromStdString(text); }

/// A grid cell as the style draws an item with a text and nothing else (no check mark, no
/// icon, no focus, no selection: the grids have none), with the pixels of the style's own item
/// painting but its text laid out once instead of five times (the style lays it out for each
/// of three sub-rectangles, again to elide it and again to draw it). The readouts change every
/// tick, and with them the text of nearly every cell.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (opt.state & QStyle::State_Selected || opt.state & QStyle::State_HasFocus ||
        opt.features & (QStyleOptionViewItem::HasCheckIndicator |
                        QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText) ||
        opt.textElideMode != Qt::ElideNone) {
      QStyledItemDelegate::paint(painter, option, index);  // what the grids never show
      return;
    }
    painter->save();
    painter->setClipRect(opt.rect);
    if (opt.backgroundBrush.style() != Qt::NoBrush) {
      const QPointF origin = painter->brushOrigin();
      painter->setBrushOrigin(opt.rect.topLeft());
      painter->fillRect(opt.rect, opt.backgroundBrush);
      painter->setBrushOrigin(origin);
    }
    if (!opt.text.isEmpty()) {
      const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
      QTextOption textOption;
      textOption.setWrapMode(QTextOption::ManualWrap);
      textOption.setTextDirection(opt.direction);
      textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
      QTextLayout layout(opt.text, opt.font);
      layout.setTextOption(textOption);
      // The text's own size decides its rectangle (the style's item layout), and that
      // rectangle, less the margins, the width of its line.
      const bool wholeCell =
          style->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &opt, widget) != 0;
      QRect textRect = opt.rect;
      layout.beginLayout();
      qreal height = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (!wholeCell) {
          line.setLineWidth(kUnboundedWidth);
          const QSize size(static_cast<int>(std::ceil(line.naturalTextWidth())) + 2 * margin,
                           static_cast<int>(std::ceil(line.height())));
          textRect = QStyle::alignedRect(opt.direction, opt.displayAlignment,
                                         size.boundedTo(opt.rect.size()), opt.rect);
        }
        line.setLineWidth(textRect.width() - 2 * margin);
        line.setPosition(QPointF(0, height));
        height += line.height();
      }
      layout.endLayout();
      textRect.adjust(margin, 0, -margin, 0);
      const QRect layoutRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                                   layout.boundingRect().size().toSize(), textRect);
      QPalette::ColorGroup group =
          opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
      if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) {
        group = QPalette::Inactive;
      }
      painter->setPen(opt.palette.color(group, QPalette::Text));
      layout.draw(painter, QPointF(textRect.x(), layoutRect.top()));
    }
    painter->restore();
  }

 private:
  static constexpr qreal kUnboundedWidth = 1e6;
};

/// A check box whose indicator, drawn by the style the same for each state, is kept as a picture
/// and drawn from it: the axis boxes' captions are readouts, and each caption change repaints
/// the whole box. The background under the indicator is the box's own opaque fill, so the kept
/// picture, drawn on that fill, holds the very pixels the style draws there.
class ReadoutBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QStyle* s = style();
    QStyleOptionButton part = option;
    part.rect = s->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    DrawIndicator(painter, part);
    part.rect = s->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    s->drawControl(QStyle::CE_CheckBoxLabel, &part, &painter, this);
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(option);
      focus.rect = s->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
      s->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }

 private:
  void DrawIndicator(QPainter& painter, const QStyleOptionButton& part) {
    const QColor fill = palette().color(backgroundRole());
    const qreal ratio = devicePixelRatioF();
    if (!autoFillBackground() || fill.alpha() != 255 || part.rect.isEmpty()) {
      style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &part, &painter, this);
      return;
    }
    const auto key =
        std::make_tuple(static_cast<int>(part.state), part.rect.width(), part.rect.height(),
                        part.palette.cacheKey(), fill.rgba(), ratio);
    auto found = indicators_.find(key);
    if (found == indicators_.end()) {
      QPixmap picture(part.rect.size() * ratio);
      picture.setDevicePixelRatio(ratio);
      picture.fill(fill);
      QPainter on(&picture);
      QStyleOptionButton at = part;
      at.rect.moveTopLeft(QPoint(0, 0));
      style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &at, &on, this);
      on.end();
      if (indicators_.size() > 16) indicators_.clear();
      found = indicators_.emplace(key, std::move(picture)).first;
    }
    painter.drawPixmap(part.rect.topLeft(), found->second);
  }

  std::map<std::tuple<int, int, int, qint64, QRgb, qreal>, QPixmap> indicators_;
};

}  // namespace

QColor ColorFromBgr(std::uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

QFont SongTiFont(bool bold) {
  QFont font;
  // WenQuanYi Micro Hei lists "℃" but draws it blank, so a Latin face that draws it comes
  // first; the Chinese characters, which that face lacks, still come from WenQuanYi.
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(9);
  font.setBold(bold);
  return font;
}

QColor ReadoutPanel::AxisColor(int group, int axis) { return ColorFromBgr(kAxisBgr[group][axis]); }

ReadoutPanel::ReadoutPanel(double dotsPerInch, QWidget* parent)
    : QWidget(parent), dotsPerInch_(dotsPerInch) {
  setObjectName(QStringLiteral("Picture1"));
  // Background in the system window-text colour.
  QPalette own = palette();
  own.setColor(QPalette::Window, own.color(QPalette::WindowText));
  setPalette(own);
  setAutoFillBackground(true);

  const QFont boldFont = SongTiFont(true);
  const auto makeBox = [&](const QString& name, const QString& caption, QRect place,
                           std::uint32_t textBgr) {
    auto* box = new ReadoutBox(caption, this);
    box->setObjectName(name);
    box->setFont(boldFont);
    // A button fills its background in the button role and the style draws its caption in the
    // window-text role; both kinds are set so that neither the style nor the role matters.
    QPalette p = box->palette();
    for (auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, ColorFromBgr(kBlack));
    for (auto role : {QPalette::WindowText, QPalette::ButtonText}) {
      p.setColor(role, ColorFromBgr(textBgr));
    }
    box->setPalette(p);
    box->setAutoFillBackground(true);
    box->setGeometry(place);
    return box;
  };

  for (int g = 0; g < kGroups; ++g) {
    const auto& group = kGroupBoxes[static_cast<std::size_t>(g)];
    ChkT[g] =
        makeBox(ArrayName("ChkT", g), QString::fromLatin1(group.caption),
                ToPixels({group.left, kGroupBoxTop, group.width, kBoxHeight}, dotsPerInch), kWhite);
    std::array<QCheckBox*, kGroups>* axes[3] = {&ChkX, &ChkY, &ChkZ};
    const char* names[3] = {"ChkX", "ChkY", "ChkZ"};
    for (int a = 0; a < 3; ++a) {
      // Captions come from the readouts at start-up; see SetUpGrids.
      (*axes[a])[g] =
          makeBox(ArrayName(names[a], g), QString(),
                  ToPixels({kAxisLeft[g], kAxisTop[a], kAxisWidth, kBoxHeight}, dotsPerInch),
                  kAxisBgr[g][a]);
    }

    auto* label = new QLabel(QString::fromUtf8(chart::kStartDecayCaption), this);
    label->setObjectName(ArrayName("Labd", g));
    label->setProperty("tag", QString::fromLatin1(chart::kStartDecayFactor));
    label->setFont(boldFont);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ColorFromBgr(kWhite));
    label->setPalette(p);
    label->setAutoFillBackground(false);  // transparent: the panel shows through
    label->setGeometry(
        ToPixels({kDecayLeft[g], kDecayTop, kDecayWidth[g], kBoxHeight}, dotsPerInch));
    Labd[g] = label;
  }

  MSFlexGrid1 = MakeGrid("MSFlexGrid1", Readouts::kGrid1Rows, Readouts::kGrid1Cols);
  MSFlexGrid1->setGeometry(ToPixels(kGrid1Place, dotsPerInch));
  MSFlexGrid2 = MakeGrid("MSFlexGrid2", Readouts::kGrid2Rows, Readouts::kGrid2Cols);
  MSFlexGrid2->setGeometry(ToPixels(kGrid2Place, dotsPerInch));
}

QTableWidget* ReadoutPanel::MakeGrid(const char* name, int rows, int columns) {
  auto* grid = new QTableWidget(rows, columns, this);
  grid->setObjectName(QString::fromLatin1(name));
  grid->setFont(SongTiFont(true));
  // No fixed rows or columns.
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setMinimumSectionSize(1);
  grid->verticalHeader()->setMinimumSectionSize(1);
  // Read-only, no selection, and no scroll bars: the grid shows what fits.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->setFocusPolicy(Qt::NoFocus);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setWordWrap(false);
  grid->setTextElideMode(Qt::ElideNone);
  grid->setItemDelegate(new CellDelegate(grid));
  grid->setFrameStyle(QFrame::Box | QFrame::Plain);
  grid->setLineWidth(1);
  // Cells in the window colour with window-text text, the area outside the cells in the
  // design's dark grey. The grid-line colour has no palette role of its own (each style
  // derives one), so a style sheet gives it.
  QPalette p = grid->palette();
  const QColor cellColor = p.color(QPalette::Base);
  p.setColor(QPalette::Base, ColorFromBgr(kGridOutsideBgr));
  grid->setPalette(p);
  grid->setStyleSheet(
      QStringLiteral("QTableView { gridline-color: %1; }").arg(ColorFromBgr(kGridLineBgr).name()));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      auto* item = new QTableWidgetItem();
      item->setFlags(Qt::ItemIsEnabled);
      item->setBackground(cellColor);
      item->setForeground(p.color(QPalette::Text));
      grid->setItem(r, c, item);
    }
  }
  return grid;
}

int ReadoutPanel::Pixels(double twips) const { return TwipsToPixels(twips, dotsPerInch_); }

void ReadoutPanel::SetUpGrids(const decode::Readouts& readouts) {
  for (std::size_t c = 0; c < kGrid1ColumnWidths.size(); ++c) {
    MSFlexGrid1->setColumnWidth(static_cast<int>(c), Pixels(kGrid1ColumnWidths[c]));
  }
  for (std::size_t c = 0; c < kGrid2ColumnWidths.size(); ++c) {
    MSFlexGrid2->setColumnWidth(static_cast<int>(c), Pixels(kGrid2ColumnWidths[c]));
  }
  for (QTableWidget* grid : {MSFlexGrid1, MSFlexGrid2}) {
    for (int r = 0; r < grid->rowCount(); ++r) grid->setRowHeight(r, Pixels(kGridRowHeight));
  }
  for (int r = 0; r < MSFlexGrid1->rowCount(); ++r) {
    MSFlexGrid1->item(r, 0)->setTextAlignment(Qt::AlignCenter);
  }
  ShowReadouts(readouts, kAllCells);
}

QCheckBox* ReadoutPanel::AxisBox(int group, int axis) const {
  switch (axis) {
    case 0:
      return ChkX[group];
    case 1:
      return ChkY[group];
    default:
      return ChkZ[group];
  }
}

void ReadoutPanel::ShowReadouts(const decode::Readouts& readouts, std::uint64_t changes) {
  changes &= kAllCells;
  while (changes != 0) {
    const int bit = std::countr_zero(changes);
    changes &= changes - 1;
    if (bit < Readouts::kGrid2Bit) {
      const int cell = bit - Readouts::kGrid1Bit;
      const int row = cell / Readouts::kGrid1Cols, col = cell % Readouts::kGrid1Cols;
      MSFlexGrid1->item(row, col)->setText(FromModel(readouts.Grid1(row, col)));
    } else if (bit < Readouts::kCaptionBit) {
      const int cell = bit - Readouts::kGrid2Bit;
      const int row = cell / Readouts::kGrid2Cols, col = cell % Readouts::kGrid2Cols;
      MSFlexGrid2->item(row, col)->setText(FromModel(readouts.Grid2(row, col)));
    } else {
      const int cell = bit - Readouts::kCaptionBit;
      const int group = cell / Readouts::kAxes, axis = cell % Readouts::kAxes;
      AxisBox(group, axis)->setText(FromModel(readouts.Caption(group, axis)));
    }
  }
}

void ReadoutPanel::PlaceGrids(int grid1Left, int grid2Left) {
  MSFlexGrid1->move(grid1Left, MSFlexGrid1->y());
  MSFlexGrid2->move(grid2Left, MSFlexGrid2->y());
}

void ReadoutPanel::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // The design draws the first two lines by inverting the dark panel and the third in white;
  // on this background all three come out white.
  QPainter painter(this);
  painter.setPen(QPen(ColorFromBgr(kWhite), 1));
  for (double x : kSeparatorTwips) {
    const int px = Pixels(x);
    painter.drawLine(px, 0, px, height());
  }
}

}  // namespace tolvane::app
