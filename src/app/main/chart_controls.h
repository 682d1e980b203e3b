// The chart's controls on the main window: Toolbar1, the mouse on Picture6, the decay labels
// and lists, and the group trace switches.
#pragma once

#include <QObject>
#include <QString>
#include <array>

#include "chart/chart_view.h"
#include "chart/view_controls.h"

class QListWidget;
class QToolBar;
class QToolButton;
class QWidget;

namespace tolvane::app {

class ReadoutPanel;

/// The resource path of picture `picture` (1 to 15) of the toolbar's image list, an SVG drawn
/// for 31 x 31 pixels.
QString ToolbarPicturePath(int picture);

/// The toolbar button size at 96 dots per inch, and a placeholder's width, in pixels.
inline constexpr int kToolbarButtonWidthPx = 38;
inline constexpr int kToolbarButtonHeightPx = 37;
inline constexpr int kToolbarPicturePx = 31;
inline constexpr int kToolbarPlaceholderWidthPx = 8;

/// Gives the chart's controls their behaviour. Fills `toolbar` with its 21 items, named
/// "Buttons(1)" to "Buttons(21)" (buttons are QToolButtons, placeholders plain empty widgets),
/// and watches the drawing box, the decay labels `Labd` of `panel` and the decay lists. Every
/// handler only changes state (`view`, the decay labels' captions and tags, the check boxes);
/// the next redraw shows it.
///
/// The widgets and `view` are not owned and must outlive this object; `parent` (the main window)
/// owns it.
class ChartControls : public QObject {
  Q_OBJECT

 public:
  ChartControls(QToolBar* toolbar, QWidget* picture6, ReadoutPanel* panel,
                const std::array<QListWidget*, 4>& lists, chart::ChartView& view,
                double dotsPerInch, QObject* parent);

  /// Toolbar item `index` (1 to 21): a QToolButton, or an empty widget for a placeholder;
  /// nullptr out of range.
  QWidget* ToolbarItem(int index) const;
  /// Toolbar button `index`, or nullptr for a placeholder or an index out of range.
  QToolButton* Button(int index) const;
  /// Drag mode: the pressed state of button 4.
  bool DragMode() const;
  /// Gives group `group` the decay choice at list position `position` (0 to 6): its label's
  /// caption and factor, as a choice in its list does, without the list. False out of range.
  bool SetDecay(int group, int position);

 signals:
  /// The user chose entry `position` of group `group`'s decay list.
  void DecayChosen(int group, int position);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class PressWatcher;

  void FillToolbar(QToolBar* toolbar, double dotsPerInch);
  void ButtonClicked(int index, bool checkedNow);
  void ShowPointer(chart::PointerShape shape);
  bool DrawingBoxEvent(QEvent* event);
  void OpenDecayList(int group);
  void ChooseDecay(int group, int position);
  void CloseDecayList(int group);
  /// A press on `widget` anywhere in the application while a decay list is open.
  void PressedSomewhere(QWidget* widget);
  /// The group whose decay list is `watched` or holds it, or -1.
  int ListGroup(const QObject* watched) const;

  QWidget* picture6_;
  ReadoutPanel* panel_;
  std::array<QListWidget*, 4> lists_;
  chart::ChartView& view_;
  std::array<QWidget*, chart::kToolbarButtonCount + 1> items_{};  // by index; [0] unused
  PressWatcher* pressWatcher_;                                    ///< owned as a child
  /// Whether `pressWatcher_` watches the whole application.
  bool watchingPresses_ = false;
};

}  // namespace tolvane::app
