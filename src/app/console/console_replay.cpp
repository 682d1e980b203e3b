// The Console while a replay is in place of the live port: its state in the Line section, and
// why Find rate and Send do nothing for it.
#include <QLabel>
#include <QPushButton>
#include <QVariant>

#include "app/console/console_window.h"
#include "serial/replay_place.h"
#include "serial/replay_port.h"

namespace tolvane::app {
namespace {

constexpr const char* kFindRateReplay =
    "Find rate is for a live port: a replay plays its capture as it was recorded";
constexpr const char* kSendReplay =
    "A replay sends nothing to a module: choose a port in the "
    "Port menu to send";
/// Where a control's own tool tip is kept while the replay's reason is shown in its place.
constexpr const char* kOwnTip = "ownToolTip";

/// Shows `reason` as the tool tip of `control` while `replaying`, its own tip otherwise.
void ReplayTip(QWidget* control, bool replaying, const char* reason) {
  if (!control->property(kOwnTip).isValid()) control->setProperty(kOwnTip, control->toolTip());
  control->setToolTip(replaying ? QString::fromLatin1(reason)
                                : control->property(kOwnTip).toString());
}

}  // namespace

void ConsoleWindow::ShowReplayState() {
  const serial::ReplayPort* replay = links_.replay ? links_.replay() : nullptr;
  ReplayTip(findRate, replay != nullptr, kFindRateReplay);
  ReplayTip(sendButton, replay != nullptr, kSendReplay);
  if (!replay) {
    if (rateProgressSaysReplay_) rateProgress->clear();
    rateProgressSaysReplay_ = false;
    return;
  }
  rateProgress->setText(QString::fromLatin1(kFindRateReplay));
  rateProgressSaysReplay_ = true;
  findRate->setEnabled(false);
  sendButton->setEnabled(false);
  const std::string held = serial::ReplayHeldText(*replay);
  if (held.empty()) return;  // playing: the line reads as open
  // Held, not closed: the Line section says where, and the diagnosis what it means.
  portState->setText(QStringLiteral("%1: %2").arg(QString::fromStdString(replay->PortName()),
                                                  QString::fromStdString(held)));
  diagnosis->setStyleSheet(QString());
  diagnosis->setText(replay->GetState() == serial::ReplayPort::State::Paused
                         ? QStringLiteral("the replay is paused: nothing is read until it resumes")
                         : QStringLiteral("the replay has ended: jump back on the position bar "
                                          "to play it again"));
}

bool ConsoleWindow::RefuseFindRateForReplay() {
  if (!links_.replay || !links_.replay()) return false;
  rateProgress->setText(QString::fromLatin1(kFindRateReplay));
  rateProgressSaysReplay_ = true;
  return true;
}

}  // namespace tolvane::app
