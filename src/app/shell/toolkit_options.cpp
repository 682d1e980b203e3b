// The window toolkit's own options, as its documentation lists them for Qt 6 on X11 and
// Wayland.
#include "app/shell/toolkit_options.h"

#include <array>

namespace tolvane::app {
namespace {

/// Options followed by a value in the next argument.
constexpr std::array<const char*, 16> kWithValue = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "geometry",
                                                    "qwindowicon",
                                                    "icon",
                                                    "qwindowtitle",
                                                    "title",
                                                    "session",
                                                    "display",
                                                    "style",
                                                    "stylesheet",
                                                    "name",
                                                    "visual"};
/// Options that stand alone.
constexpr std::array<const char*, 5> kAlone = {"reverse", "widgetcount", "nograb", "dograb",
                                               "sync"};
/// Options whose value follows '=' in the same argument.
constexpr std::array<const char*, 3> kJoined = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N>
bool Listed(const std::array<const char*, N>& names, const QString& name) {
  for (const char* listed : names) {
    if (name == QLatin1String(listed)) return true;
  }
  return false;
}

template <std::size_t N>
bool StartsListed(const std::array<const char*, N>& names, const QString& name) {
  for (const char* listed : names) {
    if (name.startsWith(QLatin1String(listed))) return true;
  }
  return false;
}

}  // namespace

QStringList WithoutToolkitOptions(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (i == 0 || !argument.startsWith(QLatin1Char('-')) || argument.size() < 2) {
      kept << argument;
      continue;
    }
    if (argument == QLatin1String("--")) {
      kept << arguments.mid(i);
      break;
    }
    // The toolkit takes "--name" as it takes "-name".
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    if (Listed(kWithValue, name) && i + 1 < arguments.size()) {
      ++i;  // and its value; without one the toolkit leaves it, and it is an unknown option
      continue;
    }
    if (Listed(kAlone, name) || StartsListed(kJoined, name)) continue;
    kept << argument;
  }
  return kept;
}

QString NoDisplayReason(const QStringList& arguments, const QString& platformVariable,
                        const QString& display, const QString& waylandDisplay) {
  QString platform = platformVariable;
  QString x11 = display;
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--")) break;
    if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) {
      platform = arguments[i + 1];
    } else if (argument == QLatin1String("-display") || argument == QLatin1String("--display")) {
      x11 = arguments[i + 1];
    }
  }
  // "xcb", "wayland;xcb", "xcb:nomitshm": each name before its ':' options.
  QStringList names;
  for (const QString& entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    names << entry.section(QLatin1Char(':'), 0, 0).trimmed();
  }
  if (names.isEmpty()) names << QStringLiteral("xcb");
  for (const QString& name : names) {
    if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland"))) return {};
  }
  if (!x11.isEmpty() || !waylandDisplay.isEmpty()) return {};
  return QStringLiteral(
      "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
      "tolvane-decode --live PORT shows a port's readouts in a terminal without one");
}

}  // namespace tolvane::app
