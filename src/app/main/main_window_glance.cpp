// frmmain: the state at a glance in the toolbar's free space, after its buttons.
#include <QShortcut>
#include <QToolBar>

#include "app/main/main_window.h"
#include "app/main/state_glance.h"
#include "app/record/record_replay_controller.h"
#include "app/shell/elided_label.h"
#include "serial/port_watch.h"
#include "serial/replay_port.h"

namespace tolvane::app {

void FrmMain::BuildGlance() {
  stateGlance = new ElidedLabel(Toolbar1, Qt::ElideRight);
  stateGlance->setObjectName(QStringLiteral("stateGlance"));
  // It asks for no room of its own: it takes what the buttons leave, so that the toolbar's
  // buttons stay where they are and none moves into an overflow menu.
  stateGlance->SetHintCharacters(1, 1);
  stateGlance->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  stateGlance->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  stateGlance->setContentsMargins(0, 0, 6, 0);
  Toolbar1->addWidget(stateGlance);
  ShowGlance();
}

void FrmMain::ShowGlance() {
  GlanceState state;
  state.recording = records_->Recording();
  state.recordMs = records_->RecordElapsedMs();
  if (const serial::ReplayPort* replay = port_->Replay()) {
    using State = serial::ReplayPort::State;
    const State now = replay->GetState();
    state.replay = now == State::Paused  ? GlanceState::Replay::Paused
                   : now == State::Ended ? GlanceState::Replay::Ended
                                         : GlanceState::Replay::Playing;
    state.replayFile = QString::fromStdString(replay->PortName());
    state.speed = replay->Speed();
    state.position = replay->Position();
    state.size = replay->Size();
    state.playedNs = replay->PlayedNs();
    state.durationNs = replay->DurationNs();
  }
  if (watch_ && watch_->Watching()) {
    state.waitingFor = QString::fromStdString(watch_->Device()->location);
  }
  const QString text = GlanceText(state);
  if (stateGlance->text() != text) {
    stateGlance->setText(text);
    stateGlance->update();
  }
  // Space pauses and resumes only while there is a replay to pause; otherwise it is the
  // focused control's. The key is one of the window's own children: looking among them alone
  // spares the tick a walk through every object of the window.
  if (auto* pauseKey =
          findChild<QShortcut*>(QStringLiteral("pauseKey"), Qt::FindDirectChildrenOnly)) {
    pauseKey->setEnabled(state.replay == GlanceState::Replay::Playing ||
                         state.replay == GlanceState::Replay::Paused);
  }
}

}  // namespace tolvane::app
