// Remembered window places checked against the screens there are now: the main window's size,
// position and maximised state kept in the settings, the check every other window's place goes
// through too, and where a window opens beside the main window when nothing is remembered.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

class QMainWindow;
class QWidget;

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

/// The gap between a window and the main window it opens beside (pixels).
inline constexpr int kBesideGapPx = 8;

/// Where a window that wants `wanted` (its frame's size, decorations included, pixels) opens when
/// nothing usable is remembered, as a frame rectangle on one of the `screens` (available areas):
/// - at most as large as the screen it opens on, each direction on its own (its contents scroll
///   or shrink to fit);
/// - on the main window's screen (the one it overlaps most; the nearest when it overlaps none)
///   beside the main window (`main`, its frame) where there is room: to its right, then its left,
///   below, above; else on another screen, where it overlaps nothing of the main window;
/// - where there is no room anywhere, over the main window against the screen's edge on the side
///   of the main window with more room (the right on a tie), below
///   `keepClear` (the main window's menu bar and toolbar, global pixels), shorter where it must
///   be but not under `minimum`'s height; else from the top of the screen.
/// With no screen at all, `wanted` at `main`'s top-left corner.
QRect PlaceBeside(const QSize& wanted, const QSize& minimum, const QRect& main,
                  const QRect& keepClear, const QList<QRect>& screens);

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

/// Puts `window` (a top-level window of `main`) where `saved` (what QWidget::saveGeometry wrote)
/// says when `CheckedPlace` takes it with `minimum` (pixels), else `PlaceBeside` the main window
/// below `keepClear` (a child of `main` that stays visible, its toolbar; may be null), at the
/// window's own size or less. At its first show.
void PlaceAtFirstShow(QWidget& window, const QWidget& main, const QWidget* keepClear,
                      const QSize& minimum, const QByteArray& saved);

/// Where a window other than the main one keeps its place: what QWidget::saveGeometry wrote.
struct PlaceStore {
  std::function<QByteArray()> load;
  std::function<void(const QByteArray&)> save;
};

/// The store of the window named `name` in `settings` (see Settings::WindowPlace); an empty one
/// when there are no settings. `settings` must outlive the store.
PlaceStore SettingsPlaceStore(Settings* settings, const QString& name);

/// Gives `window` its place at its first show by `PlaceAtFirstShow` from what `store` remembers,
/// and remembers the place in `store` each time it is hidden or closed. `store` may be empty
/// (nothing remembered). Before the first show.
void PlaceAndKeep(QWidget& window, const QWidget& main, const QWidget* keepClear,
                  const QSize& minimum, PlaceStore store);

}  // namespace tolvane::app
