// The compass card: the picture of the dial texture, also shown by the about window.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace tolvane::render {

/// Side of the dial picture, in pixels.
inline constexpr int kDialPictureSize = 256;

/// Colours of the compass card.
inline constexpr QColor kDialBackground{191, 191, 191};  ///< the mid-grey square
inline constexpr QColor kDialBevelLight{223, 223, 223};  ///< top and left edges
inline constexpr QColor kDialBevelWhite{255, 255, 255};  ///< bottom and right edges
inline constexpr QColor kDialRing{11, 43, 241};          ///< the blue ring
inline constexpr QColor kDialLetters{255, 255, 255};     ///< N, E, S, W and the diagonal numbers
inline constexpr QColor kDialLines{48, 48, 48};          ///< the lines through the centre

/// Ring radii at the picture's own size, in pixels from the centre.
inline constexpr double kDialRingInnerRadius = 86;
inline constexpr double kDialRingOuterRadius = 113;

/// Draws the compass card into `target`, a square (the card is laid out for 256 pixels and
/// scaled to the square's side). Sets no state on `painter` beyond the call.
void DrawCompassCard(QPainter& painter, const QRectF& target);

/// The dial picture: the 256 x 256 compass card as 24-bit RGB, row 0 at the top. Needs a
/// QGuiApplication for its letters.
QImage DrawDialPicture();

}  // namespace tolvane::render
