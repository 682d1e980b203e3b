// The Console's measured frame rates: frames per second of each type from its fitted clock, with
// the spread, and the gaps counted.
#include <QLabel>
#include <QStringList>

#include "app/console/console_window.h"
#include "record/live_rates.h"

namespace tolvane::app {

void ConsoleWindow::ShowFrameRates() {
  if (!links_.rates) {
    frameRates->hide();
    return;
  }
  const auto& rates = links_.rates->Rates();
  QStringList parts;
  for (std::size_t t = 0; t < rates.size(); ++t) {
    const record::LiveRate& rate = rates[t];
    if (rate.perSecond <= 0) continue;
    parts << QStringLiteral("%1 %2 \u00b1%3/s")
                 .arg(
                     QString::fromLatin1(decode::FrameTypeLabel(static_cast<decode::FrameType>(t))))
                 .arg(rate.perSecond, 0, 'f', 1)
                 .arg(rate.spreadPerSecond, 0, 'f', 1);
  }
  const QString text = parts.isEmpty() ? QStringLiteral("Measured frames per second: none yet")
                                       : QStringLiteral("Measured frames per second: %1. Gaps: %2")
                                             .arg(parts.join(QStringLiteral(", ")))
                                             .arg(links_.rates->GapTotal());
  if (frameRates->text() != text) frameRates->setText(text);
}

}  // namespace tolvane::app
