// The chart's controls in the real main window under Xvfb: Toolbar1, the drag on Picture6, the
// decay labels and lists, and the group switches.
#include "app/main/chart_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "chart/trace_selection.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"

namespace tolvane::app {
namespace {

using test::WaitFor;

std::unique_ptr<FrmMain> MakeWindow(double dotsPerInch = 0) {
  FrmMainOptions options;
  options.port = std::make_unique<serial::FakeSerialPort>();
  options.systemPorts.emplace();  // the system lists no ports
  options.dotsPerInch = dotsPerInch;
  return std::make_unique<FrmMain>(std::move(options));
}

/// Pixels of `image` that are not fully transparent.
int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

class ChartControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // nothing here needs the tick
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QCoreApplication::processEvents();
  }

  chart::ChartView& view() { return window->chartView(); }
  QToolButton* Button(int index) { return window->chartControls()->Button(index); }
  void ClickButton(int index) {
    ASSERT_NE(Button(index), nullptr) << index;
    QTest::mouseClick(Button(index), Qt::LeftButton);
  }
  QLabel* Labd(int g) { return window->Picture1->Labd[g]; }
  QListWidget* Listt(int g) { return window->Listt[g]; }
  QString Tag(int g) { return Labd(g)->property("tag").toString(); }
  Qt::CursorShape Pointer() { return window->Picture6->cursor().shape(); }

  void OpenList(int g) {
    QTest::mouseClick(Labd(g), Qt::LeftButton, {}, QPoint(10, Labd(g)->height() / 2));
    ASSERT_TRUE(Listt(g)->isVisible()) << "group " << g;
    ASSERT_TRUE(WaitFor([&] { return Listt(g)->hasFocus(); })) << "group " << g;
  }
  void ClickEntry(int g, int row) {
    QListWidget* list = Listt(g);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }
  /// A click on a check box's indicator, where a user ticks it.
  static void ClickBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }

  std::unique_ptr<FrmMain> window;
};

TEST_F(ChartControlsTest, ToolbarHasItsTwentyOneItemsInOrder) {
  ChartControls* controls = window->chartControls();
  int lastRight = -1;
  std::vector<QImage> pictures;
  for (int index = 1; index <= chart::kToolbarButtonCount; ++index) {
    QWidget* item = controls->ToolbarItem(index);
    ASSERT_NE(item, nullptr) << index;
    EXPECT_EQ(item->objectName(), QStringLiteral("Buttons(%1)").arg(index));
    EXPECT_EQ(item->parentWidget(), window->Toolbar1) << index;
    EXPECT_TRUE(item->isVisible()) << index;
    EXPECT_GE(item->x(), lastRight) << "item " << index << " lies left of the one before";
    lastRight = item->geometry().right();

    const chart::ToolbarButtonDesign design = chart::ToolbarButton(index);
    QToolButton* button = controls->Button(index);
    if (design.style == chart::ButtonStyle::kPlaceholder) {
      EXPECT_EQ(button, nullptr) << index;
      EXPECT_EQ(item->size(), QSize(kToolbarPlaceholderWidthPx, 37)) << index;
      continue;
    }
    ASSERT_NE(button, nullptr) << index;
    EXPECT_EQ(button->size(), QSize(38, 37)) << index;
    EXPECT_EQ(button->isCheckable(), design.style == chart::ButtonStyle::kCheck) << index;
    EXPECT_FALSE(button->isChecked()) << index;
    EXPECT_TRUE(button->isEnabled()) << index;
    EXPECT_TRUE(button->text().isEmpty()) << index;
    // Buttons 1 and 2 name the keys that do what they do (Ctrl+O, Ctrl+S); the others stay
    // without a tip.
    if (index == 1 || index == 2) {
      EXPECT_TRUE(button->toolTip().contains(index == 1 ? "Ctrl+O" : "Ctrl+S")) << index;
    } else {
      EXPECT_TRUE(button->toolTip().isEmpty()) << index;
    }
    EXPECT_TRUE(button->shortcut().isEmpty()) << index;
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << index;

    // The picture loads and draws something of its own.
    EXPECT_EQ(button->iconSize(), QSize(31, 31)) << index;
    const QImage image = button->icon().pixmap(QSize(31, 31)).toImage();
    ASSERT_FALSE(image.isNull()) << "picture of button " << index;
    EXPECT_GT(OpaquePixels(image), 40) << "picture of button " << index;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      EXPECT_NE(image, pictures[k]) << "button " << index << " repeats picture " << k + 1;
    }
    pictures.push_back(image);
  }
  EXPECT_EQ(pictures.size(), std::size_t{chart::kToolbarPictureCount});
  EXPECT_EQ(controls->ToolbarItem(0), nullptr);
  EXPECT_EQ(controls->ToolbarItem(22), nullptr);
  // All of it fits in the toolbar's height.
  EXPECT_LE(lastRight, window->Toolbar1->width());
  EXPECT_LE(Button(1)->geometry().bottom(), window->Toolbar1->height());
}

TEST(ChartToolbarScale, ButtonsScaleWithDotsPerInch) {
  const auto window = MakeWindow(192);
  ChartControls* controls = window->chartControls();
  EXPECT_EQ(controls->Button(1)->size(), QSize(76, 74));
  EXPECT_EQ(controls->Button(1)->iconSize(), QSize(62, 62));
  EXPECT_EQ(controls->ToolbarItem(3)->width(), 2 * kToolbarPlaceholderWidthPx);
}

TEST_F(ChartControlsTest, ClickingButtonsChangesTheView) {
  struct Step {
    int button;
    std::int32_t timeScale, valueScale;
  };
  // From the start values 50 and 5; each step clicks one button and checks the result.
  const std::vector<Step> steps{
      {10, 51, 5}, {10, 61, 5}, {11, 51, 5}, {11, 41, 5}, {7, 42, 6}, {8, 41, 5},
      {14, 41, 6}, {13, 41, 5}, {1, 41, 5},  {2, 41, 5},  {5, 41, 5}, {16, 41, 5},
      {17, 41, 5}, {19, 41, 5}, {20, 41, 5}, {21, 50, 5},
  };
  view().scrollOffset = 12;
  for (const Step& s : steps) {
    ClickButton(s.button);
    EXPECT_EQ(view().timeScale, s.timeScale) << "after button " << s.button;
    EXPECT_EQ(view().valueScale, s.valueScale) << "after button " << s.button;
    EXPECT_EQ(view().scrollOffset, s.button == 21 ? 0 : 12) << "after button " << s.button;
  }
  // Button 20 keeps its own pressed state and nothing else.
  EXPECT_TRUE(Button(20)->isChecked());
  EXPECT_FALSE(window->chartControls()->DragMode());
}

TEST_F(ChartControlsTest, ResetEndsDragMode) {
  ClickButton(4);
  EXPECT_TRUE(Button(4)->isChecked());
  EXPECT_TRUE(window->chartControls()->DragMode());
  ClickButton(10);
  EXPECT_TRUE(window->chartControls()->DragMode()) << "other buttons leave drag mode alone";
  view().scrollOffset = 300;
  view().valueScale = 40;
  ClickButton(21);
  EXPECT_FALSE(Button(4)->isChecked());
  EXPECT_FALSE(window->chartControls()->DragMode());
  EXPECT_EQ(view().timeScale, 50);
  EXPECT_EQ(view().valueScale, 5);
  EXPECT_EQ(view().scrollOffset, 0);
  ClickButton(4);
  ClickButton(4);
  EXPECT_FALSE(window->chartControls()->DragMode()) << "button 4 toggles";
}

TEST_F(ChartControlsTest, DragInDragModeMovesOneStep) {
  GlView* box = window->Picture6;
  ClickButton(4);
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(300, 100));
  EXPECT_EQ(view().dragStartX, 300);
  EXPECT_EQ(Pointer(), Qt::ClosedHandCursor);
  QTest::mouseMove(box, QPoint(250, 100));
  QTest::mouseMove(box, QPoint(200, 110));
  EXPECT_TRUE(view().dragging);
  EXPECT_EQ(view().pointerX, 200);
  EXPECT_EQ(Pointer(), Qt::ClosedHandCursor);
  EXPECT_EQ(view().scrollOffset, 0);
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(120, 100));
  EXPECT_FALSE(view().dragging);
  EXPECT_EQ(view().scrollOffset, 1);
  EXPECT_EQ(Pointer(), Qt::ArrowCursor);

  // To the right at timeScale 150: one step of 100, stopping at 0.
  view().timeScale = 150;
  view().scrollOffset = 250;
  for (std::int32_t expected : {150, 50, 0, 0}) {
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(120, 100));
    QTest::mouseMove(box, QPoint(200, 100));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(300, 100));
    EXPECT_EQ(view().scrollOffset, expected);
  }
}

// Quick drags one after the other: the second press comes as a double click, and the drag
// starts there all the same.
TEST_F(ChartControlsTest, DragStartingOnADoubleClick) {
  GlView* box = window->Picture6;
  ClickButton(4);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(100, 100));
  ASSERT_EQ(view().scrollOffset, 0);
  QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(300, 100));
  EXPECT_EQ(view().dragStartX, 300);
  QTest::mouseMove(box, QPoint(200, 100));
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(120, 100));
  EXPECT_EQ(view().scrollOffset, 1);
}

// The mouse as the platform delivers it: to the drawing box's GL surface, a window of its own.
// The drag there works as on the box, in the box's pixels, also where the pointer leaves the
// surface; the hand shows on the surface; a quick second drag starts on its double click; and a
// press there closes an open decay list.
TEST_F(ChartControlsTest, MouseOnTheDrawingSurfaceReachesTheControls) {
  QWindow* surface = window->Picture6->surface();
  ASSERT_NE(surface, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(surface));
  ASSERT_EQ(surface->size(), window->Picture6->size());
  ClickButton(4);

  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(300, 100));
  EXPECT_EQ(view().dragStartX, 300);
  EXPECT_EQ(surface->cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseMove(surface, QPoint(250, 100));
  QTest::mouseMove(surface, QPoint(-40, 110));
  EXPECT_TRUE(WaitFor([&] { return view().pointerX == -40; }));
  EXPECT_TRUE(view().dragging);
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(120, 100));
  EXPECT_FALSE(view().dragging);
  EXPECT_EQ(view().scrollOffset, 1);
  EXPECT_EQ(surface->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(310, 100));
  EXPECT_EQ(view().dragStartX, 310);
  QTest::mouseMove(surface, QPoint(200, 100));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(130, 100));
  EXPECT_EQ(view().scrollOffset, 2);

  OpenList(1);
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_TRUE(WaitFor([&] { return !Listt(1)->isVisible(); }));
}

TEST_F(ChartControlsTest, DragWithoutDragModeOnlyShowsTheBand) {
  GlView* box = window->Picture6;
  view().scrollOffset = 7;
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(300, 100));
  EXPECT_EQ(Pointer(), Qt::ArrowCursor);
  QTest::mouseMove(box, QPoint(150, 100));
  EXPECT_TRUE(view().dragging);
  EXPECT_EQ(view().dragStartX, 300);
  EXPECT_EQ(view().pointerX, 150);
  EXPECT_EQ(Pointer(), Qt::ArrowCursor);
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(150, 100));
  EXPECT_FALSE(view().dragging);
  EXPECT_EQ(view().scrollOffset, 7);
}

TEST_F(ChartControlsTest, PointerXFollowsMovesWithoutButtons) {
  GlView* box = window->Picture6;
  QTest::mouseMove(box, QPoint(321, 80));
  EXPECT_TRUE(WaitFor([&] { return view().pointerX == 321; }));
  EXPECT_FALSE(view().dragging);
}

TEST_F(ChartControlsTest, DecayChoiceByClick) {
  OpenList(2);
  // Taking the focus chooses nothing by itself.
  QTest::qWait(50);
  EXPECT_TRUE(Listt(2)->isVisible());
  EXPECT_EQ(Labd(2)->text(), QString::fromUtf8("decay: 1 ▲"));

  ClickEntry(2, 5);
  EXPECT_FALSE(Listt(2)->isVisible());
  EXPECT_EQ(Labd(2)->text(), QString::fromUtf8("衰减: 1/50 ▲"));
  EXPECT_EQ(Tag(2), "50");
  for (int g : {0, 1, 3}) {
    EXPECT_EQ(Labd(g)->text(), QString::fromUtf8("decay: 1 ▲")) << g;
    EXPECT_EQ(Tag(g), "1") << g;
  }

  // The entry already chosen closes the list too; another one replaces the choice.
  OpenList(2);
  ClickEntry(2, 5);
  EXPECT_FALSE(Listt(2)->isVisible());
  EXPECT_EQ(Tag(2), "50");
  OpenList(2);
  ClickEntry(2, 0);
  EXPECT_FALSE(Listt(2)->isVisible());
  EXPECT_EQ(Labd(2)->text(), QString::fromUtf8("衰减: 1 ▲"));
  EXPECT_EQ(Tag(2), "1");
}

// An open list shows all seven entries whole, without scrolling, at its design size.
TEST_F(ChartControlsTest, OpenDecayListShowsEveryEntryWhole) {
  for (int g = 0; g < 4; ++g) {
    OpenList(g);
    QListWidget* list = Listt(g);
    const QRect viewport = list->viewport()->rect();
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      const QRect place = list->visualItemRect(item);
      EXPECT_TRUE(viewport.contains(place)) << "group " << g << " entry " << row;
      const int textWidth = list->fontMetrics().horizontalAdvance(item->text());
      EXPECT_LE(textWidth, viewport.width()) << "group " << g << " entry " << row;
    }
    EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "group " << g;
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "group " << g;
    QTest::keyClick(list, Qt::Key_Escape);
  }
}

TEST_F(ChartControlsTest, DecayChoiceByKeyboard) {
  struct Step {
    Qt::Key key;
    const char* caption;
    const char* tag;
  };
  const std::vector<Step> steps{
      {Qt::Key_Down, "衰减: 1 ▲", "1"},  // from no entry: the first
      {Qt::Key_Down, "衰减: 1/2 ▲", "2"}, {Qt::Key_End, "衰减: 1/100 ▲", "100"},
      {Qt::Key_Up, "衰减: 1/50 ▲", "50"}, {Qt::Key_Home, "衰减: 1 ▲", "1"},
  };
  for (const Step& s : steps) {
    OpenList(1);
    QTest::keyClick(Listt(1), s.key);
    EXPECT_FALSE(Listt(1)->isVisible()) << s.caption;
    EXPECT_EQ(Labd(1)->text(), QString::fromUtf8(s.caption));
    EXPECT_EQ(Tag(1), s.tag);
  }
}

// Another window taking the focus for a while makes no choice: when the main window comes back,
// the list has the focus again with no entry chosen.
TEST_F(ChartControlsTest, AnotherWindowForAWhileMakesNoChoice) {
  OpenList(0);
  QWidget other;
  other.setGeometry(50, 50, 200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &other; }));
  other.close();
  window->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == window.get(); }));
  QTest::qWait(50);
  EXPECT_EQ(Labd(0)->text(), QString::fromUtf8("decay: 1 ▲"));
  EXPECT_EQ(Tag(0), "1");
  // The list stays open, and the keyboard still chooses.
  ASSERT_TRUE(Listt(0)->isVisible());
  QTest::keyClick(Listt(0), Qt::Key_Down);
  EXPECT_FALSE(Listt(0)->isVisible());
  EXPECT_TRUE(Labd(0)->text().startsWith(QString::fromUtf8("衰减: ")))
      << Labd(0)->text().toStdString();
}

TEST_F(ChartControlsTest, LosingTheFocusHidesTheListUnchanged) {
  OpenList(3);
  ClickEntry(3, 2);
  ASSERT_EQ(Tag(3), "5");
  const QString caption = Labd(3)->text();

  // Away by keyboard, by a click on a box that takes the focus, by a click on the drawing box
  // or the panel (which take none), and by Escape.
  const std::vector<std::function<void()>> ways{
      [&] { QTest::keyClick(Listt(3), Qt::Key_Tab); },
      [&] { ClickBox(window->Picture1->ChkX[0]); },
      [&] { QTest::mouseClick(window->Picture6, Qt::LeftButton, {}, QPoint(200, 200)); },
      [&] { QTest::mouseClick(window->Picture1, Qt::LeftButton, {}, QPoint(5, 5)); },
      [&] { QTest::keyClick(Listt(3), Qt::Key_Escape); },
  };
  for (std::size_t k = 0; k < ways.size(); ++k) {
    OpenList(3);
    ways[k]();
    EXPECT_TRUE(WaitFor([&] { return !Listt(3)->isVisible(); })) << "way " << k;
    EXPECT_EQ(Labd(3)->text(), caption) << "way " << k;
    EXPECT_EQ(Tag(3), "5") << "way " << k;
  }
  // Opening another group's list closes this one.
  OpenList(3);
  OpenList(0);
  EXPECT_FALSE(Listt(3)->isVisible());
  EXPECT_EQ(Tag(3), "5");
}

TEST_F(ChartControlsTest, ListsHoldTheDecayEntries) {
  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    ASSERT_EQ(Listt(g)->count(), static_cast<int>(chart::kDecayChoices.size())) << g;
    for (int row = 0; row < Listt(g)->count(); ++row) {
      EXPECT_EQ(Listt(g)->item(row)->text().toStdString(), chart::kDecayChoices[row].entry);
    }
    EXPECT_FALSE(Listt(g)->isVisible());
    EXPECT_EQ(Listt(g)->currentRow(), -1);
  }
}

TEST_F(ChartControlsTest, GroupSwitchSetsItsThreeAxes) {
  ReadoutPanel* panel = window->Picture1;
  const auto axes = [panel](int g) {
    return std::vector<bool>{panel->ChkX[g]->isChecked(), panel->ChkY[g]->isChecked(),
                             panel->ChkZ[g]->isChecked()};
  };
  ClickBox(panel->ChkT[1]);
  ASSERT_TRUE(panel->ChkT[1]->isChecked());
  EXPECT_EQ(axes(1), (std::vector<bool>{true, true, true}));
  for (int g : {0, 2, 3}) EXPECT_EQ(axes(g), (std::vector<bool>{false, false, false})) << g;

  ClickBox(panel->ChkY[1]);
  EXPECT_EQ(axes(1), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(panel->ChkT[1]->isChecked());

  ClickBox(panel->ChkT[1]);
  EXPECT_EQ(axes(1), (std::vector<bool>{false, false, false}));

  // An axis box alone leaves its group's switch as it is.
  ClickBox(panel->ChkZ[3]);
  EXPECT_TRUE(panel->ChkZ[3]->isChecked());
  EXPECT_FALSE(panel->ChkT[3]->isChecked());
}

}  // namespace
}  // namespace tolvane::app
