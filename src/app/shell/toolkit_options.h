// The window toolkit's own command-line options, taken out of the arguments before they are
// checked, so that every option error is found before the toolkit starts.
#pragma once

#include <QStringList>

namespace tolvane::app {

/// `arguments` (the program's name first) without the options the window toolkit takes for
/// itself ("-platform xcb", "-display :1", "-style=fusion", "--reverse" …), each with its value:
/// what `QApplication::arguments()` holds once the toolkit has started. Everything after "--"
/// is left as it is.
QStringList WithoutToolkitOptions(const QStringList& arguments);

/// Why the window toolkit would find no display to start on, or "" when it can start: the
/// platform ("-platform NAME" in `arguments`, else `platformVariable`, QT_QPA_PLATFORM; a list
/// separated by ';', unset: xcb) is only X11 (xcb) or Wayland, and no display is named (neither
/// `display` (DISPLAY, or "-display NAME") nor `waylandDisplay`, WAYLAND_DISPLAY). The toolkit
/// aborts there; asked first, the viewer can say so and end. Platforms without a display
/// (offscreen, minimal, vnc, eglfs ...) can always start.
QString NoDisplayReason(const QStringList& arguments, const QString& platformVariable,
                        const QString& display, const QString& waylandDisplay);

}  // namespace tolvane::app
