// The readout panel in the main window: every widget's design place, start text and colours,
// the grids' set-up, the separator lines, the decay lists and the cell map to the model.
#include "app/main/readout_panel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextLayout>
#include <memory>

#include "app/main/layout.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"

namespace tolvane::app {
namespace {

using test::CountColor;

int Px(double twips) { return TwipsToPixels(twips, 96); }

class ReadoutPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrmMainOptions options;
    options.port = std::make_unique<serial::FakeSerialPort>();
    options.systemPorts = std::vector<serial::SystemPort>{};
    window = std::make_unique<FrmMain>(std::move(options));
    panel = window->findChild<ReadoutPanel*>("Picture1");
    ASSERT_NE(panel, nullptr);
  }
  template <typename T>
  T* Find(const QString& name) const {
    T* w = panel->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }

  std::unique_ptr<FrmMain> window;
  ReadoutPanel* panel = nullptr;
};

void ExpectPanelFont(const QFont& font, bool bold) {
  EXPECT_EQ(font.families().value(0), "宋体");
  EXPECT_TRUE(font.families().contains("WenQuanYi Micro Hei"));
  EXPECT_EQ(font.pointSize(), 9);
  EXPECT_EQ(font.bold(), bold);
  // The family that draws is one of the list, not whatever the system would pick.
  EXPECT_TRUE(font.families().contains(QFontInfo(font).family()))
      << QFontInfo(font).family().toStdString();
}

// Chinese text reaches a face that has its glyphs (not the empty boxes of a face without them),
// and so do the symbols the panel shows.
TEST(SongTiFont, DrawsChineseAndSymbolsWithRealGlyphs) {
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold);
    const QFont font = SongTiFont(bold);
    QTextLayout layout(QStringLiteral("衰减关于出错 ℃ ▲ X: 0"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool chineseFace = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      for (quint32 glyph : run.glyphIndexes())
        EXPECT_NE(glyph, 0u) << run.rawFont().familyName().toStdString();
      chineseFace |= run.rawFont().supportsCharacter(U'衰');
    }
    EXPECT_TRUE(chineseFace);
  }
  // The face that draws "℃" puts ink on the page.
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(SongTiFont(true));
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("℃"));
  painter.end();
  EXPECT_GT(test::CountNear(image, image.rect(), Qt::black, 100), 5);
}

TEST_F(ReadoutPanelTest, PanelIsDarkAtItsDesignPlace) {
  EXPECT_EQ(panel->geometry(), QRect(Px(90), Px(7440), Px(15457), Px(1935)));
  EXPECT_EQ(panel->palette().color(QPalette::Window), panel->palette().color(QPalette::WindowText));
  EXPECT_TRUE(panel->autoFillBackground());
}

TEST_F(ReadoutPanelTest, CheckBoxesHaveTheirCaptionsColoursAndPlaces) {
  struct Box {
    const char* name;
    const char* caption;
    double left, top, width;
    int red, green, blue;
  };
  const Box boxes[] = {
      {"ChkT(0)", "IMU", 120, 120, 1455, 255, 255, 255},
      {"ChkX(0)", "X:      0", 360, 480, 1665, 255, 255, 255},
      {"ChkY(0)", "Y:      0", 360, 840, 1665, 255, 128, 128},
      {"ChkZ(0)", "Z:      0", 360, 1200, 1665, 255, 0, 0},
      {"ChkT(1)", "GYRO", 2160, 120, 1575, 255, 255, 255},
      {"ChkX(1)", "X:      0", 2400, 480, 1665, 192, 255, 192},
      {"ChkY(1)", "Y:      0", 2400, 840, 1665, 255, 128, 0},
      {"ChkZ(1)", "Z:      0", 2400, 1200, 1665, 128, 128, 255},
      {"ChkT(2)", "ACC", 4200, 120, 1575, 255, 255, 255},
      {"ChkX(2)", "X:      0", 4440, 480, 1665, 192, 64, 0},
      {"ChkY(2)", "Y:      0", 4440, 840, 1665, 0, 255, 0},
      {"ChkZ(2)", "Z:      0", 4440, 1200, 1665, 192, 192, 0},
      {"ChkT(3)", "MAG", 6240, 120, 855, 255, 255, 255},
      {"ChkX(3)", "X:      0", 6480, 480, 1665, 255, 255, 0},
      {"ChkY(3)", "Y:      0", 6480, 840, 1665, 128, 128, 128},
      {"ChkZ(3)", "Z:      0", 6480, 1200, 1665, 192, 0, 192},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    auto* box = Find<QCheckBox>(b.name);
    ASSERT_NE(box, nullptr);
    const QColor text(b.red, b.green, b.blue);
    EXPECT_EQ(box->text(), QString::fromUtf8(b.caption));
    EXPECT_EQ(box->geometry(), QRect(Px(b.left), Px(b.top), Px(b.width), Px(255)));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->palette().color(QPalette::WindowText), text);
    ExpectPanelFont(box->font(), true);
    // Drawn: black behind the caption, and the caption in its colour (white boxes are left out
    // here: their check mark's square is white too).
    const QImage image = box->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() / 2), QColor(Qt::black));
    if (text != QColor(Qt::white)) {
      EXPECT_GT(CountColor(image, image.rect(), text), 3);
    }
  }
  // The trace colour table that the chart reads is the same.
  EXPECT_EQ(ReadoutPanel::AxisColor(2, 0), QColor(192, 64, 0));
  EXPECT_EQ(ReadoutPanel::AxisColor(1, 2), QColor(128, 128, 255));
}

TEST_F(ReadoutPanelTest, DecayLabelsCarryTheirCaptionAndFactor) {
  const double lefts[] = {360, 2400, 4440, 6435};
  const double widths[] = {1695, 1695, 1695, 1710};
  for (int g = 0; g < 4; ++g) {
    SCOPED_TRACE(g);
    auto* label = Find<QLabel>(QStringLiteral("Labd(%1)").arg(g));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "decay: 1 ▲");
    EXPECT_EQ(label->property("tag"), QVariant(QStringLiteral("1")));
    EXPECT_EQ(label->geometry(), QRect(Px(lefts[g]), Px(1560), Px(widths[g]), Px(255)));
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(Qt::white));
    EXPECT_FALSE(label->autoFillBackground());
    ExpectPanelFont(label->font(), true);
  }
  // The triangle has a glyph in the family that draws it.
  EXPECT_TRUE(QFontMetrics(panel->Labd[0]->font()).inFontUcs4(U'▲'));
}

TEST_F(ReadoutPanelTest, SeparatorLinesRunWhiteFromTopPastTheBottom) {
  const QImage image = panel->grab().toImage();
  for (double x : {2040.0, 4080.0, 6120.0}) {
    SCOPED_TRACE(x);
    for (int y : {0, 60, 110, image.height() - 1}) {
      EXPECT_EQ(image.pixelColor(Px(x), y), QColor(Qt::white)) << "y " << y;
    }
    EXPECT_EQ(image.pixelColor(Px(x) + 2, 60), QColor(Qt::black));
  }
}

TEST_F(ReadoutPanelTest, GridsAreSetUpAsDesigned) {
  struct GridCase {
    const char* name;
    QSize size;
    int top;
    std::vector<double> columnTwips;
    std::vector<std::vector<const char*>> texts;
  };
  const GridCase grids[] = {
      {"MSFlexGrid1",
       {Px(2175), Px(1395)},
       Px(435),
       {600, 1200, 300},
       {{"ALT", "", "m"}, {"Press", "", "Pa"}, {"Temp", "", "℃"}, {"Head", "0", ""}}},
      {"MSFlexGrid2",
       {Px(5025), Px(1725)},
       Px(120),
       {800, 1200, 1200, 1200, 600},
       {{"", "     X", "     Y", "     Z", "unit"},
        {"ANGLE", "0", "0", "0", "Deg"},
        {"GYRO", "0", "0", "0", "DPS"},
        {"ACC", "0", "0", "0", "g"},
        {"MAG", "", "", "", "Ga"}}},
  };
  for (const GridCase& g : grids) {
    SCOPED_TRACE(g.name);
    auto* grid = Find<QTableWidget>(g.name);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->size(), g.size);
    EXPECT_EQ(grid->y(), g.top);
    ASSERT_EQ(grid->columnCount(), static_cast<int>(g.columnTwips.size()));
    ASSERT_EQ(grid->rowCount(), static_cast<int>(g.texts.size()));
    EXPECT_FALSE(grid->horizontalHeader()->isVisible() || grid->verticalHeader()->isVisible());
    ExpectPanelFont(grid->font(), true);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < grid->columnCount(); ++c) {
      EXPECT_EQ(grid->columnWidth(c), Px(g.columnTwips[static_cast<std::size_t>(c)])) << c;
    }
    for (int r = 0; r < grid->rowCount(); ++r) {
      EXPECT_EQ(grid->rowHeight(r), Px(330)) << r;
      for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* item = grid->item(r, c);
        EXPECT_EQ(
            item->text(),
            QString::fromUtf8(g.texts[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]))
            << r << "," << c;
        EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
        // Column 0 of the small grid is centred; every other column keeps the default.
        const bool centred = std::string(g.name) == "MSFlexGrid1" && c == 0;
        EXPECT_EQ(item->data(Qt::TextAlignmentRole).isValid(), centred) << r << "," << c;
        if (centred) {
          EXPECT_EQ(item->textAlignment(), Qt::AlignCenter);
        }
      }
    }
    // Drawn: the line after column 0 in the grid-line colour, an empty cell in the window
    // colour, and the area past the last column in dark grey.
    const QImage image = grid->grab().toImage();
    const QPoint origin = grid->viewport()->mapTo(grid, QPoint(0, 0));
    const int lineX = origin.x() + grid->columnWidth(0) - 1;
    EXPECT_EQ(image.pixelColor(lineX, origin.y() + 5), QColor(0xC0, 0xC0, 0xC0));
    const QRect empty = grid->visualItemRect(grid->item(grid->rowCount() - 1, 1));
    EXPECT_EQ(image.pixelColor(origin + empty.bottomRight() - QPoint(2, 2)),
              grid->item(0, 0)->background().color());
    EXPECT_EQ(image.pixelColor(origin.x() + 5, image.height() - 3), QColor(0x80, 0x80, 0x80));
    // Every text shows: no blank glyph, nothing clipped away.
    for (int r = 0; r < grid->rowCount(); ++r) {
      for (int c = 0; c < grid->columnCount(); ++c) {
        if (grid->item(r, c)->text().trimmed().isEmpty()) continue;
        const QRect cell = grid->visualItemRect(grid->item(r, c)).translated(origin);
        EXPECT_GT(test::CountNear(image, cell.adjusted(1, 1, -2, -2), Qt::black, 100), 5)
            << grid->item(r, c)->text().toStdString();
      }
    }
  }
}

TEST_F(ReadoutPanelTest, ShowsOnlyTheMarkedTextsOfTheModel) {
  decode::Readouts& model = window->readouts();
  model.SetGrid2(2, 1, 1.5, decode::TextForm::Fixed3);
  model.SetCaption(1, 0, 77);
  model.SetGrid1(0, 1, 2.25, decode::TextForm::Fixed2);
  const std::uint64_t all = model.TakeChanges();
  using R = decode::Readouts;
  const std::uint64_t grid2Cell = std::uint64_t{1} << (R::kGrid2Bit + 2 * R::kGrid2Cols + 1);
  const std::uint64_t caption = std::uint64_t{1} << (R::kCaptionBit + 1 * R::kAxes + 0);
  const std::uint64_t grid1Cell = std::uint64_t{1} << (R::kGrid1Bit + 0 * R::kGrid1Cols + 1);
  ASSERT_EQ(all, grid2Cell | caption | grid1Cell);

  panel->ShowReadouts(model, grid2Cell);
  EXPECT_EQ(panel->MSFlexGrid2->item(2, 1)->text(), "1.500");
  EXPECT_EQ(panel->ChkX[1]->text(), "X:      0");
  EXPECT_EQ(panel->MSFlexGrid1->item(0, 1)->text(), "");

  panel->ShowReadouts(model, caption | grid1Cell);
  EXPECT_EQ(panel->ChkX[1]->text(), "X: 77");
  EXPECT_EQ(panel->MSFlexGrid1->item(0, 1)->text(), "2.25");
  EXPECT_EQ(panel->ChkX[0]->text(), "X:      0");
}

// The grids' cells, painted with their text laid out once, have the pixels of the style's own
// item painting: numbers of every width, signs, units with Chinese characters and symbols,
// empty cells, texts too wide for their cell (cut at its edge) and the centred first column.
TEST_F(ReadoutPanelTest, CellsHaveThePixelsOfTheStylesItemPainting) {
  const QStringList texts = {
      "0.34", "101321", "-1.463", "7.012",     "102.95",   "Deg",   "DPS",
      "℃",    "温度",   "",       "-0.0001",   "12345678", "ALT",   "一二三四五六七八九十",
      "g",    "Pa",     "m",      "-9999.999", "GYRO",     "ANGLE", "1e+30"};
  for (QTableWidget* grid : {panel->MSFlexGrid1, panel->MSFlexGrid2}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    for (int round = 0; round < 3; ++round) {
      int k = round * 7;
      for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
          grid->item(r, c)->setText(texts[k++ % texts.size()]);
        }
      }
      QAbstractItemDelegate* own = grid->itemDelegate();
      const QImage ours = grid->grab().toImage();
      QStyledItemDelegate plain;
      grid->setItemDelegate(&plain);
      const QImage style = grid->grab().toImage();
      grid->setItemDelegate(own);
      ASSERT_EQ(ours.size(), style.size());
      int differ = 0;
      for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) differ += ours.pixel(x, y) != style.pixel(x, y);
      }
      EXPECT_EQ(differ, 0) << "round " << round;
      // Something was drawn: the texts put ink in the cells.
      EXPECT_GT(CountColor(ours, ours.rect(), grid->item(0, 1)->foreground().color()), 20);
    }
  }
}

// The axis and group boxes, their indicator drawn from a kept picture, have the pixels of plain
// check boxes of the same font, colours, caption and place: checked and not, pressed, under the
// pointer and disabled, and again after a caption changed.
TEST_F(ReadoutPanelTest, CheckBoxesHaveThePixelsOfPlainCheckBoxes) {
  struct State {
    const char* name;
    bool checked, down, underMouse, enabled;
  };
  const State states[] = {{"plain", false, false, false, true},
                          {"checked", true, false, false, true},
                          {"pressed", true, true, false, true},
                          {"under the pointer", false, false, true, true},
                          {"checked, under the pointer", true, false, true, true},
                          {"disabled", true, false, false, false},
                          {"plain again", false, false, false, true}};
  for (QCheckBox* box : {panel->ChkT[0], panel->ChkX[1], panel->ChkZ[3]}) {
    QCheckBox plain(box->text(), panel);
    plain.setFont(box->font());
    plain.setPalette(box->palette());
    plain.setAutoFillBackground(box->autoFillBackground());
    plain.setGeometry(box->geometry());
    for (const State& state : states) {
      SCOPED_TRACE(box->objectName().toStdString() + ", " + state.name);
      const QString caption = box->text() + " 1";
      for (QCheckBox* b : {box, &plain}) {
        b->setChecked(state.checked);
        b->setDown(state.down);
        b->setAttribute(Qt::WA_UnderMouse, state.underMouse);
        b->setEnabled(state.enabled);
        b->setText(caption);
      }
      const QImage ours = box->grab().toImage(), theirs = plain.grab().toImage();
      ASSERT_EQ(ours.size(), theirs.size());
      int differ = 0;
      for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) differ += ours.pixel(x, y) != theirs.pixel(x, y);
      }
      EXPECT_EQ(differ, 0);
    }
    box->setEnabled(true);
    box->setDown(false);
    box->setAttribute(Qt::WA_UnderMouse, false);
  }
}

TEST_F(ReadoutPanelTest, DecayListsBelongToTheWindowAndStartHidden) {
  const QPoint places[] = {{1080, 7080}, {3120, 7065}, {5161, 7065}, {7137, 7065}};
  const QStringList items = {"1", "1/2", "1/5", "1/10", "1/20", "1/50", "1/100"};
  for (int g = 0; g < 4; ++g) {
    SCOPED_TRACE(g);
    auto* list = window->findChild<QListWidget*>(QStringLiteral("Listt(%1)").arg(g));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->parentWidget(), window->centralWidget());
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(list->geometry(), QRect(Px(places[g].x()), Px(places[g].y()), Px(735), Px(1425)));
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    EXPECT_EQ(shown, items);
    EXPECT_EQ(list->palette().color(QPalette::Base), list->palette().color(QPalette::Button));
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
  }
}

TEST_F(ReadoutPanelTest, WindowControlsAtTheirDesignPlaces) {
  auto* divider = window->findChild<QPushButton*>("Command2");
  ASSERT_NE(divider, nullptr);
  EXPECT_TRUE(divider->text().isEmpty());
  EXPECT_EQ(divider->geometry(), QRect(Px(11880), Px(600), Px(135), Px(6495)));
  auto* toolbar = window->findChild<QWidget*>("Toolbar1");
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->pos(), QPoint(0, 0));
  EXPECT_EQ(toolbar->height(), Px(615));
  auto* label2 = window->findChild<QWidget*>("label2");
  ASSERT_NE(label2, nullptr);
  EXPECT_EQ(label2->geometry(), QRect(Px(11880), Px(2640), Px(4695), Px(600)));
  EXPECT_EQ(window->findChild<QWidget*>("Picture6")->geometry(),
            QRect(Px(120), Px(600), Px(15509), Px(6645)));
}

}  // namespace
}  // namespace tolvane::app
