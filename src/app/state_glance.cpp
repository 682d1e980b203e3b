// The main window's line of state.
#include "app/state_glance.h"

#include <QFileInfo>
#include <QStringList>

#include "app/record_panel.h"

namespace tolvane::app {
namespace {

QString Share(std::uint64_t position, std::uint64_t size) {
  const double percent =
      size == 0 ? 0.0 : 100.0 * static_cast<double>(position) / static_cast<double>(size);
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
                        Share(state.position, state.size));
      break;
    case GlanceState::Replay::Paused:
      parts << QStringLiteral("Replay paused at %1 of %2")
                   .arg(Share(state.position, state.size), name);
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
