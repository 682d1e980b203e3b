// The main window's keyboard shortcuts.
#include "app/main/shortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <functional>

#include "app/console/record_panel.h"
#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "serial/replay_port.h"

namespace tolvane::app {
namespace {

QShortcut* Key(FrmMain& window, const char* name, const char* keys, Qt::ShortcutContext context,
               std::function<void()> act) {
  auto* shortcut = new QShortcut(QKeySequence(QLatin1String(keys)), &window);
  shortcut->setObjectName(QLatin1String(name));
  shortcut->setContext(context);
  QObject::connect(shortcut, &QShortcut::activated, &window, std::move(act));
  return shortcut;
}

/// `tip` with the key in parentheses, as the control's tool tip.
void Tip(QWidget* control, const QString& tip, const char* keys) {
  if (!control) return;
  control->setToolTip(QStringLiteral("%1 (%2)").arg(
      tip, QKeySequence(QLatin1String(keys)).toString(QKeySequence::NativeText)));
}

}  // namespace

void InstallShortcuts(FrmMain& window) {
  constexpr Qt::ShortcutContext kEverywhere = Qt::ApplicationShortcut;
  Key(window, "quitKey", "Ctrl+Q", kEverywhere, [&window] { window.close(); });

  QToolButton* open = window.chartControls()->Button(1);
  QToolButton* save = window.chartControls()->Button(2);
  Key(window, "openKey", "Ctrl+O", kEverywhere, [open] { open->click(); });
  Key(window, "saveKey", "Ctrl+S", kEverywhere, [save] { save->click(); });
  Tip(open, QStringLiteral("Replay a capture file"), "Ctrl+O");
  Tip(save, QStringLiteral("Export the chart's data as CSV"), "Ctrl+S");

  // The panel's own buttons: a key does what a click does, no more (a disabled button stays
  // disabled to the key as well).
  auto* record = window.recordPanel->findChild<QPushButton*>(QStringLiteral("Record"));
  auto* pause = window.recordPanel->findChild<QPushButton*>(QStringLiteral("ReplayPause"));
  Key(window, "recordKey", "Ctrl+R", kEverywhere, [record] {
    if (record) record->click();
  });
  Tip(record, QStringLiteral("Start or stop recording the line"), "Ctrl+R");
  // Not in the Console, a window of its own, where Space belongs to its fields and buttons.
  Key(window, "pauseKey", "Space", Qt::WidgetWithChildrenShortcut, [&window] {
    const serial::ReplayPort* replay = window.Replay();
    if (!replay || replay->GetState() == serial::ReplayPort::State::Ended) return;
    window.PauseReplay(replay->GetState() == serial::ReplayPort::State::Playing);
  });
  if (pause)
    pause->setToolTip(QStringLiteral("Pause or resume the replay (Space, in the main window)"));

  // M marks the moment with the text in the Console's marker field; in a text field it types.
  Key(window, "markKey", "M", kEverywhere, [&window] {
    auto* field = window.recordPanel->findChild<QLineEdit*>(QStringLiteral("MarkText"));
    const QString text = field ? field->text() : QString();
    if (field) field->clear();
    window.MarkNow(text);
  });

  Key(window, "consoleKey", "Ctrl+K", kEverywhere, [&window] { window.ShowConsole(); });
  window.ctl->setToolTip(
      QStringLiteral("Open the Console (%1)")
          .arg(QKeySequence(QStringLiteral("Ctrl+K")).toString(QKeySequence::NativeText)));
}

}  // namespace tolvane::app
