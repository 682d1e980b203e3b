// tolvane: the viewer program. Arguments name extra serial ports to list in the Port menu.
#include <QApplication>
#include <memory>

#include "app/gl_view.h"
#include "app/main_window.h"
#include "serial/qt_serial_port.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tolvane"));
  // Windows carry exactly their own titles ("Tolvane", "出错", "Error"): the platform would
  // otherwise add a display name to each, and every title ends with the empty one.
  QApplication::setApplicationDisplayName(QString());

  // Without a usable OpenGL context the drawing box cannot exist: say so and end.
  if (const int failed = tolvane::app::CheckGLStartUp(); failed != 0) return failed;

  tolvane::app::FrmMainOptions options;
  options.port = std::make_unique<tolvane::serial::QtSerialPort>();
  // Qt has taken its own options out of the arguments; what is left are port paths.
  options.extraPortPaths = QApplication::arguments().mid(1);

  tolvane::app::FrmMain window(std::move(options));
  window.show();
  return QApplication::exec();
}
