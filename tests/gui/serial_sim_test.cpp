// The viewer end to end: the module simulator on a pseudo-terminal, the window started with its
// path, the item clicked, live readouts, the calibration commands in the simulator's log, and
// the simulator going away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>

#include "app/gl_view.h"
#include "app/main_window.h"
#include "qt_environment.h"
#include "serial/qt_serial_port.h"

extern char** environ;

namespace tolvane::app {
namespace {

using test::WaitFor;

/// tolvane-sim as a child process: its first line of output is its port's path; what it
/// reports about received bytes is collected from its standard error.
class Simulator {
 public:
  Simulator() {
    int out[2], err[2];
    if (::pipe(out) != 0) return;
    if (::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    char bin[] = TOLVANE_SIM_BIN;
    char* argv[] = {bin, nullptr};
    if (::posix_spawn(&pid_, bin, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      path_ += c;
    }
    ::close(out[0]);
    log_ = err[0];
    ::fcntl(log_, F_SETFL, ::fcntl(log_, F_GETFL) | O_NONBLOCK);
  }
  ~Simulator() {
    Stop();
    if (log_ >= 0) ::close(log_);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& Path() const { return path_; }

  /// Everything the simulator has written to its standard error so far.
  const std::string& Log() {
    char chunk[512];
    ssize_t n;
    while (log_ >= 0 && (n = ::read(log_, chunk, sizeof chunk)) > 0) logText_.append(chunk, n);
    return logText_;
  }

  /// Stops it with SIGTERM; its exit status, or -1 when it did not exit normally.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
  int log_ = -1;
  std::string logText_;
  int status_ = -1;
};

TEST(SerialSimulator, ViewerFollowsTheSimulatorThroughThePortMenu) {
  Simulator sim;
  ASSERT_FALSE(sim.Path().empty()) << "the simulator printed no port";

  auto real = std::make_unique<serial::QtSerialPort>();
  serial::QtSerialPort* port = real.get();
  FrmMainOptions options;
  options.port = std::move(real);
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.extraPortPaths = {QString::fromStdString(sim.Path())};
  FrmMain window(std::move(options));
  window.show();  // Timer1 ticks on its own from here
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const auto grid = [&](const char* name, int row, int col) {
    return window.findChild<QTableWidget*>(name)->item(row, col)->text();
  };
  const auto number = [&](const char* name, int row, int col) {
    return grid(name, row, col).toDouble();
  };
  const auto caption = [&](const char* name) { return window.findChild<QCheckBox*>(name)->text(); };

  QAction* item = window.findChild<QAction*>("chiCOM(1)");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->text().toStdString(), sim.Path());
  item->trigger();
  ASSERT_TRUE(item->isChecked()) << port->LastError();

  // Live readouts: every group and the air values shown.
  ASSERT_TRUE(WaitFor(
      [&] {
        return window.history().sampleIndex > 10 && grid("MSFlexGrid1", 1, 1) != "0" &&
               grid("MSFlexGrid2", 4, 1) != "0" && caption("ChkX(2)") != "X:      0";
      },
      5000));
  // A module at rest on a turning table: about 1 g, a field of some tenths of a gauss,
  // sea-level air at about 25 degrees.
  EXPECT_NEAR(std::hypot(number("MSFlexGrid2", 3, 1), number("MSFlexGrid2", 3, 2),
                         number("MSFlexGrid2", 3, 3)),
              1.0, 0.15);
  const double field = std::hypot(number("MSFlexGrid2", 4, 1), number("MSFlexGrid2", 4, 2),
                                  number("MSFlexGrid2", 4, 3));
  EXPECT_GT(field, 0.1);
  EXPECT_LT(field, 1.5);
  EXPECT_NEAR(number("MSFlexGrid1", 1, 1), 101325, 3000);
  EXPECT_NEAR(number("MSFlexGrid1", 2, 1), 25, 10);

  // The readouts follow: the heading moves on, forward, as the table turns.
  const QString headingBefore = grid("MSFlexGrid2", 1, 3);
  ASSERT_TRUE(WaitFor(
      [&] {
        const double turned =
            std::fmod(number("MSFlexGrid2", 1, 3) - headingBefore.toDouble() + 360.0, 360.0);
        return turned > 3.0 && turned < 180.0;
      },
      5000))
      << "the heading stayed at " << headingBefore.toStdString();
  EXPECT_EQ(grid("MSFlexGrid1", 3, 1), grid("MSFlexGrid2", 1, 3));

  // The calibration commands reach the module as its two commands and nothing else.
  window.modz->trigger();
  EXPECT_TRUE(WaitFor(
      [&] { return sim.Log().find("calibration command: IMU") != std::string::npos; }, 3000))
      << sim.Log();
  window.modc->trigger();
  EXPECT_TRUE(WaitFor(
      [&] { return sim.Log().find("calibration command: magnetometer") != std::string::npos; },
      3000))
      << sim.Log();
  EXPECT_EQ(sim.Log().find("received:"), std::string::npos) << sim.Log();

  // The module goes away: the item loses its check mark, the last readouts stay, the window
  // goes on drawing.
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return !item->isChecked(); }, 3000));
  EXPECT_FALSE(port->PortOpen());
  const QString lastCaption = caption("ChkZ(0)");
  const auto frames = window.Picture6->frameCount();
  EXPECT_TRUE(WaitFor([&] { return window.Picture6->frameCount() >= frames + 3; }, 3000));
  EXPECT_EQ(caption("ChkZ(0)"), lastCaption);
  EXPECT_FALSE(window.portError && window.portError->isVisible());
}

}  // namespace
}  // namespace tolvane::app
