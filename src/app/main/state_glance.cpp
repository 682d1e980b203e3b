// The main window's line of state.
#include "app/main/state_glance.h"

#include <QFileInfo>
#include <QStringList>

#include "app/console/record_panel.h"

namespace tolvane::app {
namespace {

/// The share played: of the capture's time where it has times, else of its bytes.
QString Share(const GlanceState& state) {
  double percent = 0;
  if (state.durationNs > 0) {
    percent = 100.0 * static_cast<double>(state.playedNs) / static_cast<double>(state.durationNs);
  } else if (state.size > 0) {
    percent = 100.0 * static_cast<double>(state.position) / static_cast<double>(state.size);
  }
  return QStringLiteral("%1 %").arg(static_cast<int>(percent));
}

}  // namespace

QString GlanceText(const GlanceState& state) {
  QStringList parts;
  const QString name = QFileInfo(state.replayFile).fileName();
  switch (state.replay) {
    case GlanceState::Replay::None:
      break;
    case GlanceState::Replay::Playing:
      parts << QStringLiteral("Replaying %1 %2, %3")
                   .arg(name,
                        state.speed == 0 ? QStringLiteral("fastest")
                                         : QStringLiteral("\u00d7%1").arg(state.speed),
                        Share(state));
      break;
    case GlanceState::Replay::Paused:
      parts << QStringLiteral("Replay paused at %1 of %2").arg(Share(state), name);
      break;
    case GlanceState::Replay::Ended:
      parts << QStringLiteral("Replay at the end of %1").arg(name);
      break;
  }
  if (state.recording) {
    parts << QStringLiteral("Recording %1").arg(RecordPanel::ElapsedText(state.recordMs));
  }
  if (!state.waitingFor.isEmpty()) {
    parts << QStringLiteral("Waiting for %1 to come back").arg(state.waitingFor);
  }
  return parts.join(QStringLiteral(" \u00b7 "));
}

}  // namespace tolvane::app
