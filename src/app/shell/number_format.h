// The viewer process's number format: the C library's, whatever the user's locale.
#pragma once

namespace tolvane::app {

/// Puts the C library's number format (LC_NUMERIC) back to the C locale's. Called once the
/// window toolkit has started, which sets the whole C locale from the environment: under a
/// German one, every printf-like text (a calibration's reasons, say) would carry "0,5". The
/// readouts keep the user's decimal separator: they take it from QLocale, which reads the
/// environment itself.
void UseCNumberFormat();

}  // namespace tolvane::app
