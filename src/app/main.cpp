// tolvane: the viewer program. Arguments name extra serial ports to list in the Port menu; the
// options record the line, or replay a capture file in place of a port.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>

#include "app/gl_view.h"
#include "app/main_window.h"
#include "app/record_options.h"
#include "serial/qt_serial_port.h"
#include "version/version.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tolvane"));
  QApplication::setApplicationVersion(QString::fromLatin1(tolvane::kVersion));
  // Windows carry exactly their own titles ("Tolvane", "出错", "Error"): the platform would
  // otherwise add a display name to each, and every title ends with the empty one.
  QApplication::setApplicationDisplayName(QString());

  // Qt has taken its own options out of the arguments; what is left is ours.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Viewer for the inertial measurement module's serial stream."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("PORT"),
                               QStringLiteral("A serial port to list in the Port menu."),
                               QStringLiteral("[PORT...]"));
  tolvane::app::AddRecordOptions(parser);
  QString bad;
  if (!parser.parse(QApplication::arguments())) {
    bad = parser.errorText();
  } else {
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    bad = tolvane::app::CheckRecordOptions(parser);
  }
  if (!bad.isEmpty()) {
    std::fprintf(stderr, "tolvane: %s (see --help)\n", qPrintable(bad));
    return 2;
  }

  // Without a usable OpenGL context the drawing box cannot exist: say so and end.
  if (const int failed = tolvane::app::CheckGLStartUp(); failed != 0) return failed;

  tolvane::app::FrmMainOptions options;
  options.port = std::make_unique<tolvane::serial::QtSerialPort>();
  options.extraPortPaths = parser.positionalArguments();

  tolvane::app::FrmMain window(std::move(options));
  // A signal closes the window as the user would, so that a recording keeps every byte read.
  tolvane::app::QuitOnSignals();
  if (const QString failed = tolvane::app::ApplyRecordOptions(parser, window); !failed.isEmpty()) {
    std::fprintf(stderr, "tolvane: %s\n", qPrintable(failed));
    return 2;
  }
  window.show();
  return QApplication::exec();
}
