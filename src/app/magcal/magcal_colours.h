// The colours the Mag calibration window and its views share: raw and corrected readings.
#pragma once

#include <QColor>

namespace tolvane::app {

inline const QColor kRawColour(70, 120, 200);
inline const QColor kCorrectedColour(30, 150, 60);

}  // namespace tolvane::app
