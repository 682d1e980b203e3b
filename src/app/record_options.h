// The viewer's recording and replay options (--record, --replay, --speed), default file names,
// and a clean quit on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QCommandLineParser;

namespace tolvane::app {

class FrmMain;

/// The user's documents folder (QStandardPaths), or the home folder when there is none.
QString DocumentsFolder();
/// "<documents>/tolvane-YYYYMMDD-HHMMSS.bin" for the local time `now`.
QString DefaultCapturePath(const QDateTime& now);
/// "<documents>/tolvane-YYYYMMDD-HHMMSS.csv" for the local time `now`.
QString DefaultExportPath(const QDateTime& now);

/// The highest replay speed the command line takes, as a factor of the line rate.
inline constexpr int kMaxReplaySpeed = 1000;
/// The replay speed in `text`: a whole factor from 1 to `kMaxReplaySpeed` ("1", "4", "16"), or
/// "max" for as fast as the tick allows (0).
std::optional<int> ParseReplaySpeed(const QString& text);

/// Adds --record FILE, --replay FILE and --speed N to `parser`.
void AddRecordOptions(QCommandLineParser& parser);
/// Checks the options of a parsed command line: "" when they are good, else one line saying
/// what is wrong (for standard error, before any window exists).
QString CheckRecordOptions(const QCommandLineParser& parser);
/// Applies checked options to the window: the replay speed, the replay, then the recording.
/// A replay file that cannot be read gives the port message box, as from the toolbar. Returns
/// "" or, when the recording file cannot be created, one line saying why (for standard error).
QString ApplyRecordOptions(const QCommandLineParser& parser, FrmMain& window);

/// Makes SIGINT, SIGTERM and SIGHUP quit the application's event loop, so that the windows close and a
/// recording ends with every byte read written. Call once, after the application exists.
void QuitOnSignals();

}  // namespace tolvane::app
