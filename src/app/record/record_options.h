// The viewer's recording and replay options (--record, --overwrite, --replay, --speed) and default
// file names.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QCommandLineParser;

namespace tolvane::app {

class FrmMain;

/// The user's documents folder (QStandardPaths), or the home folder when there is none.
QString DocumentsFolder();
/// The folder a save or open dialog starts in: the documents folder where it exists, else the
/// home folder (a new account may have no documents folder yet).
QString DialogFolder();
/// "<documents>/tolvane-YYYYMMDD-HHMMSS.bin" for the local time `now`.
QString DefaultCapturePath(const QDateTime& now);
/// "<documents>/tolvane-YYYYMMDD-HHMMSS.csv" for the local time `now`.
QString DefaultExportPath(const QDateTime& now);

/// The highest replay speed the command line takes, as a factor of the line rate.
inline constexpr int kMaxReplaySpeed = 1000;
/// The replay speed in `text`: a whole factor from 1 to `kMaxReplaySpeed` ("1", "4", "16"), or
/// "max" for as fast as the tick allows (0).
std::optional<int> ParseReplaySpeed(const QString& text);

/// Adds --record FILE, --overwrite, --replay FILE and --speed N to `parser`.
void AddRecordOptions(QCommandLineParser& parser);
/// Checks the options of a parsed command line: "" when they are good, else one line saying
/// what is wrong (for standard error, before any window exists).
QString CheckRecordOptions(const QCommandLineParser& parser);
/// The values of checked options: --record's and --replay's files ("" when not given) and
/// --speed's factor (0 for max; nothing when not given).
QString RecordOption(const QCommandLineParser& parser);
QString ReplayOption(const QCommandLineParser& parser);
std::optional<int> SpeedOption(const QCommandLineParser& parser);
/// --overwrite: a --record FILE that holds bytes is replaced rather than refused.
bool OverwriteOption(const QCommandLineParser& parser);
/// Applies checked options to the window: the replay speed, the replay, then the recording.
/// A replay file that cannot be read gives the replay's message box, as from the toolbar. Returns
/// "" or, when the recording is refused or its files cannot be made, one line saying why (for
/// standard error). A record file that holds bytes is refused unless `overwrite`.
QString ApplyRecordOptions(const QString& record, const QString& replay, std::optional<int> speed,
                           FrmMain& window, bool overwrite = false);

}  // namespace tolvane::app
