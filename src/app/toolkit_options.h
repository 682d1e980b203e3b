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

}  // namespace tolvane::app
