// The viewer's command line: tolvane [--port PATH] [--baud RATE] [--record FILE]
// [--replay FILE [--speed N]] [--serve [ADDRESS:]PORT] [PATH...], --help, --version.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>

#include "serve/listen_address.h"

namespace tolvane::app {

/// What the command line asks for.
struct ViewerCommandLine {
  enum class Action {
    Run,      ///< start the viewer
    Help,     ///< print `text` on standard output, exit code 0
    Version,  ///< print `text` on standard output, exit code 0
    Fail,     ///< print `text` (one line) on standard error, exit code 2
  };
  Action action = Action::Run;
  /// The text to print for Help, Version and Fail, ending in a newline.
  QString text;
  /// --port PATH: the port to open at start; "" when not given.
  QString port;
  /// --baud RATE: the index in `serial::kBaudRates` of the rate; nothing when not given.
  std::optional<std::size_t> baudIndex;
  /// The other arguments: paths listed in the Port menu after the system's ports.
  QStringList paths;
  /// --record FILE: the capture file to record the line into; "" when not given.
  QString record;
  /// --overwrite: a --record FILE that holds bytes is replaced rather than refused.
  bool overwrite = false;
  /// --replay FILE: the capture file to play in place of a port; "" when not given.
  QString replay;
  /// --speed N: the replay speed (0 for as fast as the tick allows); nothing when not given.
  std::optional<int> speed;
  /// --serve [ADDRESS:]PORT: serve the line to Foxglove clients from the start; nothing when
  /// not given.
  std::optional<serve::ListenAddress> serve;
};

/// Reads `arguments` (the program's name first). With `strict`, an unknown option or a missing
/// value fails; without, they are passed over (the arguments as given, before the window
/// toolkit has taken its own options out), and only --help, --version and a bad --baud act.
/// A --baud that is not one of the BaudRate menu's 13 rates always fails.
ViewerCommandLine ParseViewerCommandLine(const QStringList& arguments, bool strict);

}  // namespace tolvane::app
