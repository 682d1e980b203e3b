// The viewer's command line through QCommandLineParser.
#include "app/shell/command_line.h"

#include <QCommandLineParser>

#include "app/record/record_options.h"
#include "serial/serial_link.h"
#include "version/version.h"

namespace tolvane::app {
namespace {

QString RateList() {
  QStringList rates;
  for (const char* rate : serial::kBaudRates) rates << QString::fromLatin1(rate);
  return rates.join(QStringLiteral(", "));
}

ViewerCommandLine Failed(const QString& message) {
  ViewerCommandLine line;
  line.action = ViewerCommandLine::Action::Fail;
  line.text = QStringLiteral("tolvane: ") + message + QLatin1Char('\n');
  return line;
}

}  // namespace

ViewerCommandLine ParseViewerCommandLine(const QStringList& arguments, bool strict) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Shows the readings of an inertial measurement module that streams over a serial line."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("Open the serial port at PATH at start, over the remembered port."),
      QStringLiteral("PATH"));
  const QCommandLineOption baud(QStringLiteral("baud"),
                                QStringLiteral("Line rate: one of %1.").arg(RateList()),
                                QStringLiteral("RATE"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(port);
  parser.addOption(baud);
  AddRecordOptions(parser);
  const QCommandLineOption serveOption(
      QStringLiteral("serve"),
      QStringLiteral("Serve the line live to Foxglove WebSocket clients (Foxglove, Lichtblick) on "
                     "ws://ADDRESS:PORT, the address 127.0.0.1 unless given (the Console's Live "
                     "server section does the same, port %1). The protocol has no "
                     "authentication: another address shares the data with everyone who can "
                     "reach it.")
          .arg(serve::kDefaultPort),
      QStringLiteral("[ADDRESS:]PORT"));
  parser.addOption(serveOption);
  parser.addPositionalArgument(QStringLiteral("PATH"),
                               QStringLiteral("Further ports to list in the Port menu."),
                               QStringLiteral("[PATH...]"));

  const bool parsed = parser.parse(arguments);
  ViewerCommandLine line;
  if (parser.isSet(help)) {
    line.action = ViewerCommandLine::Action::Help;
    QString text = parser.helpText();
    // The usage line names the program, wherever it was started from.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    text.replace(
        0, end,
        QStringLiteral("Usage: tolvane [--port PATH] [--baud RATE] [--record FILE [--overwrite]] "
                       "[--replay FILE [--speed N]] [--serve [ADDRESS:]PORT] [PATH...]"));
    line.text = text;
    return line;
  }
  if (parser.isSet(version)) {
    line.action = ViewerCommandLine::Action::Version;
    line.text = QStringLiteral("tolvane %1\n").arg(QLatin1String(kVersion));
    return line;
  }
  if (parser.isSet(baud)) {
    const QString rate = parser.value(baud);
    if (rate.isEmpty()) {
      return Failed(QStringLiteral("--baud needs a rate: one of %1").arg(RateList()));
    }
    for (std::size_t i = 0; i < serial::kBaudRates.size(); ++i) {
      if (rate == QLatin1String(serial::kBaudRates[i])) line.baudIndex = i;
    }
    if (!line.baudIndex) {
      return Failed(
          QStringLiteral("--baud \"%1\" is not one of the rates %2").arg(rate, RateList()));
    }
  }
  if (strict && !parsed) return Failed(parser.errorText());
  if (parser.isSet(port)) {
    line.port = parser.value(port);
    if (strict && line.port.isEmpty()) return Failed(QStringLiteral("--port needs a path"));
  }
  if (strict) {
    if (const QString bad = CheckRecordOptions(parser); !bad.isEmpty()) return Failed(bad);
    line.record = RecordOption(parser);
    line.overwrite = OverwriteOption(parser);
    line.replay = ReplayOption(parser);
    line.speed = SpeedOption(parser);
    if (parser.isSet(serveOption)) {
      std::string error;
      line.serve = serve::ParseListenAddress(parser.value(serveOption).toStdString(), error);
      if (!line.serve) return Failed(QStringLiteral("--serve: ") + QString::fromStdString(error));
    }
  }
  for (const QString& path : parser.positionalArguments()) {
    if (!path.isEmpty()) line.paths << path;
  }
  return line;
}

}  // namespace tolvane::app
