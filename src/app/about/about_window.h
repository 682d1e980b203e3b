// frmabout: the about window and its one picture.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QRect>

class QLabel;

namespace tolvane::app {

/// The about picture's size, in pixels.
inline constexpr QSize kAboutPictureSize{592, 370};
/// Where the compass card lies in the about picture, in pixels.
inline constexpr QRect kAboutCardRect{32, 33, 256, 256};
inline constexpr QColor kAboutPanel{212, 212, 212};     ///< the light-grey panel
inline constexpr QColor kAboutAircraft{120, 200, 255};  ///< the aircraft symbol, light blue
inline constexpr QColor kAboutVersion{64, 64, 64};      ///< the version label, dark grey
inline constexpr const char* kAboutVersionText = "V1.0";

/// The about picture, 592 x 370 at 24 bits per pixel: on a light-grey bevelled panel, at the
/// left the compass card of the dial with a light-blue aircraft at its centre pointing to "N",
/// at the right "V1.0" in large dark-grey letters. Needs a QGuiApplication.
QImage DrawAboutPicture();

/// The about window `frmabout`: caption "关于", outer size 9390 x 5550 twips (the client area is
/// that less `kDialogFramePx`), one borderless picture box at (240, 240), 9135 x 5055 twips,
/// showing the about picture from its top-left corner. It has no behaviour of its own.
class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr double kOuterWidthTwips = 9390, kOuterHeightTwips = 5550;

  AboutWindow(double dotsPerInch, QWidget* parent);

  QLabel* Picture1;
};

}  // namespace tolvane::app
