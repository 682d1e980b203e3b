// Remembered window places checked against the screens there are now: the main window's size,
// position and maximised state kept in the settings, and the check the Console's place goes
// through too.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <optional>

class QMainWindow;

namespace tolvane::app {

class Settings;

/// The largest coordinate a remembered place may have (pixels): window systems keep 16 bits.
inline constexpr int kMaxPlaceCoordinate = 32767;
/// How much of a window must lie on a screen for it to stay where it was (pixels): enough of
/// its top to take it by the title bar.
inline constexpr QSize kGripOnScreen{120, 40};

/// Where a window remembered at `remembered` (its client area, pixels) goes now, on the screens
/// whose available areas are `screens`; nothing when the place cannot be used and the window
/// should open at its design size instead: no screen, a size under `minimum` or over every
/// screen's, or a coordinate beyond `kMaxPlaceCoordinate`. A place with too little on any
/// screen is moved onto the screen it is nearest, whole; the size is kept.
std::optional<QRect> CheckedPlace(const QRect& remembered, const QSize& minimum,
                                  const QList<QRect>& screens);

/// The normal geometry (client area, pixels) in a place that QWidget::saveGeometry wrote;
/// nothing when `saved` is not one.
std::optional<QRect> SavedNormalGeometry(const QByteArray& saved);

/// The available areas of the screens there are now.
QList<QRect> ScreenAreas();

/// Puts `window` where `settings` remember it, checked by `CheckedPlace` (maximised again when
/// it was); leaves it as it is when nothing usable is remembered. Before the first show.
void RestoreMainWindowPlace(QMainWindow& window, const Settings& settings);
/// Remembers `window`'s place in `settings` each time it is closed; `settings` must outlive
/// every close of the window.
void KeepMainWindowPlace(QMainWindow& window, Settings& settings);

}  // namespace tolvane::app
