// The chart's controls: toolbar buttons, the drag on the drawing box, decay lists, switches.
#include "app/main/chart_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "app/main/readout_panel.h"
#include "chart/trace_selection.h"

namespace tolvane::app {

namespace {

constexpr double kDesignDotsPerInch = 96.0;

QString ArrayName(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

/// A mouse button as a bit of the chart's mask; buttons beyond the first three share one bit,
/// so that holding any of them with the left one is not "the left one alone".
int ButtonBit(Qt::MouseButton button) {
  switch (button) {
    case Qt::NoButton:
      return 0;
    case Qt::LeftButton:
      return chart::kLeftButton;
    case Qt::RightButton:
      return chart::kRightButton;
    case Qt::MiddleButton:
      return chart::kMiddleButton;
    default:
      return chart::kMiddleButton << 1;
  }
}

int ButtonMask(Qt::MouseButtons buttons) {
  int mask = 0;
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    if (buttons & b) mask |= ButtonBit(b);
  }
  if (buttons & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)) {
    mask |= ButtonBit(Qt::BackButton);
  }
  return mask;
}

/// The pointer's x in whole pixels of the drawing box. While a button is held the pointer may
/// leave the box on either side; x then stays within the 16-bit range the view keeps.
std::int16_t PixelX(const QMouseEvent& event) {
  const double x = std::floor(event.position().x());
  constexpr double kLow = std::numeric_limits<std::int16_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(x < kLow ? kLow : (x > kHigh ? kHigh : x));
}

}  // namespace

/// Watches the whole application, while a decay list is open, for presses outside the list.
/// A separate object, so that the events of the widgets the controls watch themselves are not
/// handled twice.
class ChartControls::PressWatcher final : public QObject {
 public:
  explicit PressWatcher(ChartControls& controls) : QObject(&controls), controls_(controls) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      if (auto* widget = qobject_cast<QWidget*>(watched)) controls_.PressedSomewhere(widget);
    }
    return false;
  }

 private:
  ChartControls& controls_;
};

QString ToolbarPicturePath(int picture) {
  return QStringLiteral(":/tolvane/imagelist1/picture%1.svg").arg(picture, 2, 10, QLatin1Char('0'));
}

ChartControls::ChartControls(QToolBar* toolbar, QWidget* picture6, ReadoutPanel* panel,
                             const std::array<QListWidget*, 4>& lists, chart::ChartView& view,
                             double dotsPerInch, QObject* parent)
    : QObject(parent),
      picture6_(picture6),
      panel_(panel),
      lists_(lists),
      view_(view),
      pressWatcher_(new PressWatcher(*this)) {
  FillToolbar(toolbar, dotsPerInch);

  // Moves without a button held still update the pointer's x and its shape.
  picture6_->setMouseTracking(true);
  picture6_->installEventFilter(this);

  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    panel_->Labd[g]->installEventFilter(this);
    QListWidget* list = lists_[g];
    list->installEventFilter(this);
    // A click on an entry, also on the one already current, is a choice; so is every change of
    // the current entry by keyboard. A click on a new entry changes the current one first;
    // should the click itself still be reported, it repeats the same choice.
    connect(list, &QListWidget::itemClicked, this,
            [this, g, list](QListWidgetItem* item) { ChooseDecay(g, list->row(item)); });
    connect(list, &QListWidget::currentRowChanged, this, [this, g, list](int row) {
      // Keys select the entry they move to; the list's taking the focus back (from another
      // window) only marks its first entry as current, without selecting it, and chooses nothing.
      const QListWidgetItem* item = list->item(row);
      if (list->isVisible() && item && item->isSelected()) ChooseDecay(g, row);
    });

    connect(panel_->ChkT[g], &QCheckBox::clicked, this, [this, g](bool checked) {
      const auto axes = chart::AxisSwitchesAfterGroupClick(checked);
      panel_->ChkX[g]->setChecked(axes[0]);
      panel_->ChkY[g]->setChecked(axes[1]);
      panel_->ChkZ[g]->setChecked(axes[2]);
    });
  }
}

void ChartControls::FillToolbar(QToolBar* toolbar, double dotsPerInch) {
  const auto scaled = [dotsPerInch](int px) {
    return static_cast<int>(std::lround(px * dotsPerInch / kDesignDotsPerInch));
  };
  const QSize buttonSize(scaled(kToolbarButtonWidthPx), scaled(kToolbarButtonHeightPx));
  const QSize pictureSize(scaled(kToolbarPicturePx), scaled(kToolbarPicturePx));
  toolbar->setIconSize(pictureSize);
  toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar->setContentsMargins(0, 0, 0, 0);
  if (QLayout* layout = toolbar->layout()) layout->setSpacing(0);

  for (int index = 1; index <= chart::kToolbarButtonCount; ++index) {
    const chart::ToolbarButtonDesign design = chart::ToolbarButton(index);
    QWidget* item = nullptr;
    if (design.style == chart::ButtonStyle::kPlaceholder) {
      item = new QWidget(toolbar);
      item->setFixedSize(scaled(kToolbarPlaceholderWidthPx), buttonSize.height());
    } else {
      auto* button = new QToolButton(toolbar);
      button->setIcon(QIcon(ToolbarPicturePath(design.picture)));
      button->setIconSize(pictureSize);
      button->setFixedSize(buttonSize);
      button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      button->setCheckable(design.style == chart::ButtonStyle::kCheck);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);  // no key reaches a button: told apart by index only
      connect(button, &QToolButton::clicked, this,
              [this, index](bool checked) { ButtonClicked(index, checked); });
      item = button;
    }
    item->setObjectName(ArrayName("Buttons", index));
    toolbar->addWidget(item);
    items_[static_cast<std::size_t>(index)] = item;
  }
}

QWidget* ChartControls::ToolbarItem(int index) const {
  if (index < 1 || index > chart::kToolbarButtonCount) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

QToolButton* ChartControls::Button(int index) const {
  return qobject_cast<QToolButton*>(ToolbarItem(index));
}

bool ChartControls::DragMode() const {
  const QToolButton* button = Button(chart::kDragModeButton);
  return button && button->isChecked();
}

void ChartControls::ButtonClicked(int index, bool checkedNow) {
  // A check button has already toggled when it reports the click.
  const bool dragModeBefore = index == chart::kDragModeButton ? !checkedNow : DragMode();
  const bool dragModeAfter = chart::ClickToolbarButton(view_, index, dragModeBefore);
  Button(chart::kDragModeButton)->setChecked(dragModeAfter);
}

void ChartControls::ShowPointer(chart::PointerShape shape) {
  switch (shape) {
    case chart::PointerShape::kKeep:
      break;
    case chart::PointerShape::kDefault:
      picture6_->unsetCursor();
      break;
    case chart::PointerShape::kHand:
      picture6_->setCursor(Qt::ClosedHandCursor);
      break;
  }
}

bool ChartControls::DrawingBoxEvent(QEvent* event) {
  switch (event->type()) {
    // The second press of a double click arrives as a double-click event; a quick second
    // drag starts there.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto& mouse = static_cast<const QMouseEvent&>(*event);
      ShowPointer(chart::MouseDown(view_, ButtonBit(mouse.button()), PixelX(mouse), DragMode()));
      break;
    }
    case QEvent::MouseMove: {
      const auto& mouse = static_cast<const QMouseEvent&>(*event);
      ShowPointer(chart::MouseMove(view_, ButtonMask(mouse.buttons()), PixelX(mouse), DragMode()));
      break;
    }
    case QEvent::MouseButtonRelease: {
      const auto& mouse = static_cast<const QMouseEvent&>(*event);
      ShowPointer(chart::MouseUp(view_, ButtonBit(mouse.button()), PixelX(mouse), DragMode()));
      break;
    }
    default:
      break;
  }
  return false;  // the drawing box still sees every event
}

int ChartControls::ListGroup(const QObject* watched) const {
  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    if (watched == lists_[g]) return g;
  }
  return -1;
}

void ChartControls::OpenDecayList(int group) {
  QListWidget* list = lists_[group];
  list->show();
  list->raise();
  // Given by the mouse: the list then gets no current entry of its own on taking the focus, so
  // that only the user's keys or clicks make a choice.
  list->setFocus(Qt::MouseFocusReason);
  if (!watchingPresses_) {
    qApp->installEventFilter(pressWatcher_);
    watchingPresses_ = true;
  }
}

void ChartControls::ChooseDecay(int group, int position) {
  if (!chart::DecayChoiceAt(position) || !lists_[group]->item(position)) return;
  CloseDecayList(group);
  SetDecay(group, position);
  emit DecayChosen(group, position);
}

bool ChartControls::SetDecay(int group, int position) {
  if (group < 0 || group >= ReadoutPanel::kGroups) return false;
  const std::optional<chart::DecayChoice> choice = chart::DecayChoiceAt(position);
  QListWidgetItem* item = lists_[group]->item(position);
  if (!choice || !item) return false;
  QLabel* label = panel_->Labd[group];
  label->setText(QString::fromStdString(chart::DecayCaption(item->text().toStdString())));
  label->setProperty("tag", QString::fromLatin1(choice->factor));
  return true;
}

void ChartControls::CloseDecayList(int group) {
  lists_[group]->hide();
  bool anyOpen = false;
  for (const QListWidget* list : lists_) anyOpen = anyOpen || list->isVisible();
  if (!anyOpen && watchingPresses_) {
    qApp->removeEventFilter(pressWatcher_);
    watchingPresses_ = false;
  }
}

void ChartControls::PressedSomewhere(QWidget* widget) {
  // Most of the window takes no focus when clicked, so a press anywhere but on an open list
  // closes it as a loss of focus would.
  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    QListWidget* list = lists_[g];
    if (list->isVisible() && widget != list && !list->isAncestorOf(widget)) CloseDecayList(g);
  }
}

bool ChartControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture6_) return DrawingBoxEvent(event);

  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    if (watched != panel_->Labd[g] || event->type() != QEvent::MouseButtonRelease) continue;
    const auto& mouse = static_cast<const QMouseEvent&>(*event);
    if (mouse.button() == Qt::LeftButton &&
        panel_->Labd[g]->rect().contains(mouse.position().toPoint())) {
      OpenDecayList(g);
    }
    return false;
  }

  if (const int g = ListGroup(watched); g >= 0) {
    if (event->type() == QEvent::FocusOut) {
      // Another window or a menu taking the focus for a while does not close the list.
      const Qt::FocusReason reason = static_cast<const QFocusEvent&>(*event).reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        CloseDecayList(g);
      }
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<const QKeyEvent&>(*event).key() == Qt::Key_Escape) {
      CloseDecayList(g);
      return true;
    }
  }
  return false;
}

}  // namespace tolvane::app
