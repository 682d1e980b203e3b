// tolvane: the viewer program. tolvane [--port PATH] [--baud RATE] [--record FILE]
// [--replay FILE [--speed N]] [--serve [ADDRESS:]PORT] [PATH...]; see --help.
#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QSurfaceFormat>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/main/gl_threads.h"
#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/record/record_options.h"
#include "app/shell/command_line.h"
#include "app/shell/end_signals.h"
#include "app/shell/number_format.h"
#include "app/shell/settings.h"
#include "app/shell/toolkit_options.h"
#include "args/raw_arguments.h"
#include "render/gl_resources.h"
#include "serial/port_lister.h"
#include "serial/port_menu.h"
#include "serial/qt_serial_port.h"
#include "version/version.h"

namespace {

/// Prints what the command line asked for; the exit code, or -1 to go on and run.
int Answer(const tolvane::app::ViewerCommandLine& line) {
  using Action = tolvane::app::ViewerCommandLine::Action;
  if (line.action == Action::Run) return -1;
  // A file named in a message is given as its bytes.
  const std::string text = tolvane::args::ArgumentBytes(line.text);
  std::FILE* stream = line.action == Action::Fail ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  return line.action == Action::Fail ? 2 : 0;
}

/// Lists the system's ports: the first time the list read on a thread since `ports` was made,
/// later the system asked again (on the port lister's thread).
tolvane::serial::PortLister::ListPorts ListedFirstOnAThread() {
  auto first = std::make_shared<std::future<std::vector<tolvane::serial::SystemPort>>>(
      std::async(std::launch::async, tolvane::serial::AvailableSystemPorts));
  auto taken = std::make_shared<std::atomic<bool>>(false);
  return [first, taken] {
    if (!taken->exchange(true)) return first->get();
    return tolvane::serial::AvailableSystemPorts();
  };
}

}  // namespace

int main(int argc, char* argv[]) {
  // The names place the remembered settings: $XDG_CONFIG_HOME/tolvane/tolvane.conf on Linux.
  QCoreApplication::setOrganizationName(QStringLiteral("tolvane"));
  QCoreApplication::setApplicationName(QStringLiteral("tolvane"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(tolvane::kVersion));

  // --help, --version and every bad option are answered before the window toolkit starts, so
  // that they work without a display: the toolkit's own options are taken out as it would.
  // The arguments keep their bytes: --replay and --record name files as the system does.
  const QStringList raw = tolvane::args::ArgumentList(argc, argv);
  if (const int code = Answer(
          tolvane::app::ParseViewerCommandLine(tolvane::app::WithoutToolkitOptions(raw), true));
      code >= 0) {
    return code;
  }
  // Without a display the toolkit would abort: a valid command ends with one line instead.
  if (const QString why = tolvane::app::NoDisplayReason(
          raw, qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
          qEnvironmentVariable("WAYLAND_DISPLAY"));
      !why.isEmpty()) {
    std::fprintf(stderr, "tolvane: %s\n", qPrintable(why));
    return 1;
  }

  // Listing the ports takes milliseconds: it runs beside the toolkit's and the GL driver's start,
  // and the window takes its result.
  tolvane::serial::PortLister::ListPorts listPorts = ListedFirstOnAThread();
  // llvmpipe's thread count is read when the GL display opens, which QApplication does.
  const bool glThreadsChosen = tolvane::app::ChooseSoftwareGLThreads();
  QApplication application(argc, argv);
  // The toolkit has set the whole C locale from the environment: numbers go back to C's.
  tolvane::app::UseCNumberFormat();
  // Windows carry exactly their own titles ("Tolvane", "出错", "Error"): the platform would
  // otherwise add a display name to each, and every title ends with the empty one.
  QApplication::setApplicationDisplayName(QString());
  // The installed desktop entry's name: on Wayland the desktop matches the window to its entry
  // (and icon) by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tolvane.Tolvane"));
  // Qt has taken its own options out of argc and argv by now.
  const tolvane::app::ViewerCommandLine line =
      tolvane::app::ParseViewerCommandLine(tolvane::args::ArgumentList(argc, argv), true);
  if (const int code = Answer(line); code >= 0) return code;

  // Loading the GL driver (Mesa and LLVM under software rendering) takes longer than building
  // the window: a context is made on a thread while the window is built, and the check of the
  // drawing box's context, on this thread, finds the driver loaded. A library opened while the
  // driver loads waits for it, so the toolkit's plugins that the window's icons need (the icon
  // engine, the image formats the toolbar's own icon is looked up in) are opened first.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tolvane/tolvane.svg")));
  QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  // The same thread then makes the label font's glyphs, which need no GL context, for the
  // drawing box's context to take: they are needed only once the surface shows, after the first
  // readings, and made after the driver they leave the processor to the driver and the window.
  std::promise<void> driverLoading;
  std::future<void> glDriver = driverLoading.get_future();
  auto glyphs = std::make_shared<std::future<tolvane::render::PreparedGlyphs>>(
      std::async(std::launch::async, [loaded = std::move(driverLoading)]() mutable {
        tolvane::app::LoadGLDriver();
        loaded.set_value();
        return tolvane::render::PrepareGlyphs();
      }));
  tolvane::app::FrmMainOptions options;
  options.port = std::make_unique<tolvane::serial::QtSerialPort>();
  options.listPorts = std::move(listPorts);
  options.extraPortPaths = line.paths;
  options.startPort = line.port;
  options.startRateIndex = line.baudIndex;
  options.settings = std::make_unique<tolvane::app::Settings>();
  // No port is opened before the OpenGL check has passed.
  options.deferStartPort = true;

  // SIGINT, SIGTERM and SIGHUP end the viewer as closing its window does: the window goes when
  // the event loop ends, and with it the port and its lock file. Caught from here on; one that
  // comes while the window is being made waits in the pipe until the event loop runs.
  tolvane::app::EndSignals endSignals;
  tolvane::app::FrmMain window(std::move(options));
  // Its native window is made (not shown) while the driver may still be loading.
  (void)window.winId();
  // Without a usable OpenGL context the drawing box cannot exist: say so and end.
  const auto glUsable = [&] {
    glDriver.wait();
    QString renderer;
    const bool usable =
        tolvane::app::CanCreateGLContext(tolvane::app::GlView::RequestedFormat(), &renderer);
    if (usable && glThreadsChosen) tolvane::app::KeepSoftwareGLThreadsFor(renderer);
    return usable;
  };
  if (const int failed = tolvane::app::CheckGLStartUp(glUsable); failed != 0) return failed;
  window.OpenStartPort();
  if (auto* view = window.findChild<tolvane::app::GlView*>(QStringLiteral("Picture6"))) {
    view->SetGlyphSource([glyphs] { return glyphs->get(); });
  }
  QObject::connect(&endSignals, &tolvane::app::EndSignals::Received, &window, [&window] {
    window.close();
    QCoreApplication::quit();
  });
  // The recording and the replay asked for; a recording file that cannot be made ends here.
  if (const QString failed = tolvane::app::ApplyRecordOptions(line.record, line.replay, line.speed,
                                                              window, line.overwrite);
      !failed.isEmpty()) {
    std::fprintf(stderr, "tolvane: %s\n", tolvane::args::ArgumentBytes(failed).c_str());
    return 2;
  }
  // The live server asked for; an address it cannot listen on ends here.
  if (line.serve) {
    QString why;
    if (!window.StartServing(*line.serve, &why)) {
      std::fprintf(stderr, "tolvane: --serve: %s\n", qPrintable(why));
      return 2;
    }
  }
  window.show();
  return QApplication::exec();
}
