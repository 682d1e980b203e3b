// The viewer program itself, in child processes: its command line, the port of --port, the
// remembered port at the next start, and the end on SIGINT, SIGTERM and SIGHUP with a port
// open, which must leave no lock file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "serial/qt_serial_port.h"
#include "support/sim_process.h"
#include "version/version.h"

namespace tolvane::app {
namespace {

constexpr const char* kViewer = TOLVANE_VIEWER_PATH;

/// The lock file the serial library keeps for the port at `path` while it is open (a path
/// outside /dev, as the tests' links are, with each '/' turned into '_').
QString LockFile(const std::string& path) {
  QString name = QString::fromStdString(path);
  name.replace('/', '_');
  for (const char* folder : {"/run/lock", "/var/lock"}) {
    if (QDir(QString::fromLatin1(folder)).exists()) {
      return QString::fromLatin1(folder) + "/LCK.." + name;
    }
  }
  return {};
}

/// The viewer run with `arguments` as bytes (QProcess would pass them through text), without a
/// display: DISPLAY and WAYLAND_DISPLAY removed, QT_QPA_PLATFORM `platform` ("" for unset),
/// its settings in `config`. Its exit code (-1: killed or aborted) and standard error.
struct RawRun {
  int status = -1;
  std::string error;
};
RawRun RunWithoutDisplay(std::vector<std::string> arguments, const std::string& platform,
                         const QString& config) {
  std::vector<std::string> environment;
  const auto dropped = [](const std::string& entry) {
    for (const char* name :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_CONFIG_HOME="}) {
      if (entry.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) environment.push_back(*e);
  }
  environment.push_back("XDG_CONFIG_HOME=" + config.toStdString());
  if (!platform.empty()) environment.push_back("QT_QPA_PLATFORM=" + platform);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = kViewer;
  std::vector<char*> argv{program.data()};
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  RawRun run;
  int err[2];
  if (::pipe(err) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (spawned == 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err[0], chunk, sizeof chunk)) > 0) {
      run.error.append(chunk, static_cast<std::size_t>(n));
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  ::close(err[0]);
  return run;
}

class ViewerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  /// Starts the viewer with `arguments`, its settings in a folder of the test's own.
  /// Without `display`, no display is named and the platform is `platform` ("" for unset).
  void Start(const QStringList& arguments, bool display = true, const QString& platform = {}) {
    viewer = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // Where Qt expects one: without it, it warns on standard error.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    if (!display) {
      environment.remove(QStringLiteral("DISPLAY"));
      environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
      environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
      if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    viewer->setProcessEnvironment(environment);
    viewer->start(QString::fromLatin1(kViewer), arguments);
    ASSERT_TRUE(viewer->waitForStarted(5000));
  }
  /// Waits for the viewer to end by itself; its exit code, or -1 when it crashed or hung.
  int Finish() {
    if (!viewer->waitForFinished(10000)) {
      viewer->kill();
      viewer->waitForFinished();
      return -1;
    }
    return viewer->exitStatus() == QProcess::NormalExit ? viewer->exitCode() : -1;
  }
  /// Waits until the viewer holds the port at `path`: its lock file is there.
  bool WaitForLock(const std::string& path) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && viewer->state() == QProcess::Running) {
      if (QFile::exists(LockFile(path))) return true;
      QTest::qWait(50);
    }
    return false;
  }

  QTemporaryDir config;
  QTemporaryDir runtime;
  std::unique_ptr<QProcess> viewer;
};

TEST_F(ViewerProcess, HelpVersionAndABadRateAreAnsweredWithoutADisplay) {
  Start({"--help"}, false);
  EXPECT_EQ(Finish(), 0);
  const QString help = QString::fromLocal8Bit(viewer->readAllStandardOutput());
  EXPECT_TRUE(
      help.startsWith("Usage: tolvane [--port PATH] [--baud RATE] [--record FILE [--overwrite]] "
                      "[--replay FILE [--speed N]] [--serve [ADDRESS:]PORT] [PATH...]\n"))
      << help.toStdString();

  Start({"--version"}, false);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(viewer->readAllStandardOutput(), QByteArray("tolvane ") + kVersion + "\n");

  Start({"--baud", "300", "/dev/pts/1"}, false);
  EXPECT_EQ(Finish(), 2);
  EXPECT_TRUE(viewer->readAllStandardOutput().isEmpty());
  const QByteArray error = viewer->readAllStandardError();
  EXPECT_TRUE(error.startsWith("tolvane: --baud \"300\" is not one of the rates")) << error.data();
  EXPECT_EQ(error.count('\n'), 1) << error.data();
  EXPECT_TRUE(error.endsWith('\n'));

  // An unknown option is told once the window toolkit has taken out its own.
  Start({"--bogus"});
  EXPECT_EQ(Finish(), 2);
  EXPECT_EQ(viewer->readAllStandardError(), "tolvane: Unknown option 'bogus'.\n");
}

// Every option error is found before the window toolkit starts: without a display, and with the
// platform unset or asking for X, the viewer says what is wrong in one line and ends with 2,
// never aborting in the toolkit.
TEST_F(ViewerProcess, OptionErrorsAreToldWithoutADisplay) {
  struct Case {
    QStringList arguments;
    QByteArray errorStart;
  };
  // A recording that would destroy a capture is an option error too.
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const QString capture = files.filePath(QStringLiteral("capture.bin"));
  {
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xA7\x72", 2);
  }
  const QByteArray captureStart = QFile::encodeName(capture);
  const std::vector<Case> cases = {
      {{"--record", capture},
       "tolvane: Not recording: " + captureStart + ": the file exists and holds bytes"},
      {{"--replay", capture + ".times", "--record", capture, "--overwrite"},
       "tolvane: Not recording: " + captureStart + " is the capture being replayed"},
      {{"--bogus"}, "tolvane: Unknown option 'bogus'."},
      {{"--replay"}, "tolvane: Missing value after '--replay'."},
      {{"--record"}, "tolvane: Missing value after '--record'."},
      {{"--replay", "a.bin", "--speed", "2000"}, "tolvane: --speed \"2000\" is not"},
      {{"--speed", "4"}, "tolvane: --speed needs --replay"},
      {{"--baud"}, "tolvane: --baud needs a rate"},
      {{"--port", ""}, "tolvane: --port needs a path"},
      // The toolkit's own options are taken out first, as the toolkit does.
      {{"-platform", "xcb", "--bogus"}, "tolvane: Unknown option 'bogus'."},
  };
  for (const char* platform : {"", "xcb"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + platform + " " +
                   c.arguments.join(' ').toStdString());
      Start(c.arguments, false, QString::fromLatin1(platform));
      EXPECT_EQ(Finish(), 2);
      EXPECT_EQ(QFileInfo(capture).size(), 2) << "the capture is left as it was";
      const QByteArray error = viewer->readAllStandardError();
      EXPECT_TRUE(error.startsWith(c.errorStart)) << error.data();
      EXPECT_EQ(error.count('\n'), 1) << error.data();
      EXPECT_TRUE(viewer->readAllStandardOutput().isEmpty());
    }
  }
}

// Without a display, a valid command does not abort in the toolkit: one line says a display is
// needed and what works without one, exit code 1.
TEST_F(ViewerProcess, AValidCommandWithoutADisplaySaysSoAndEndsWithOne) {
  for (const char* platform : {"", "xcb"}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--replay", "missing.bin"}, std::vector<std::string>{}}) {
      SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + platform + " " +
                   (arguments.empty() ? "" : arguments[0]));
      const RawRun run = RunWithoutDisplay(arguments, platform, config.path());
      EXPECT_EQ(run.status, 1) << run.error;
      EXPECT_EQ(run.error.rfind("tolvane: no display to show the window on", 0), 0u) << run.error;
      EXPECT_NE(run.error.find("tolvane-decode --live"), std::string::npos) << run.error;
      EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    }
  }
}

// A file name that is not UTF-8 is the system's: --record finds the file of that name, and the
// message gives its bytes as given.
TEST_F(ViewerProcess, ARecordNameThatIsNotUtf8IsTheFilesOwn) {
  QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const std::string capture = files.path().toStdString() + "/cap\xff.bin";
  std::ofstream(capture, std::ios::binary).write("\xA7\x72", 2);
  const RawRun run = RunWithoutDisplay({"--record", capture}, "", config.path());
  EXPECT_EQ(run.status, 2) << run.error;
  EXPECT_EQ(run.error, "tolvane: Not recording: " + capture +
                           ": the file exists and holds bytes (--overwrite replaces it)\n");
}

TEST_F(ViewerProcess, EndSignalsCloseThePortAndLeaveNoLockFile) {
  QTemporaryDir links;
  ASSERT_TRUE(links.isValid());
  const std::string link = links.filePath(QStringLiteral("imu")).toStdString();
  test::SimProcess sim({"--link", link});
  ASSERT_FALSE(sim.Path().empty());

  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    Start({"--port", QString::fromStdString(link)});
    ASSERT_TRUE(WaitForLock(link)) << "the viewer did not open the port";
    const QString lock = LockFile(link);
    if (c.signal == SIGTERM) {
      // Held: another program is told who holds it.
      serial::QtSerialPort other;
      other.SetPortName(link);
      EXPECT_FALSE(other.Open());
      EXPECT_NE(other.LastError().find("Another program holds the port: tolvane (process " +
                                       std::to_string(viewer->processId()) + ")"),
                std::string::npos)
          << other.LastError();
    }
    ::kill(static_cast<pid_t>(viewer->processId()), c.signal);
    EXPECT_EQ(Finish(), 0);
    EXPECT_FALSE(QFile::exists(lock)) << lock.toStdString();
  }
}

TEST_F(ViewerProcess, MissingStartPortIsTheMessageAndTheRememberedPortOpensNextTime) {
  Start({"--port", "/tmp/no-such-port-here"});
  // The message box, and the viewer runs on.
  QElapsedTimer waited;
  waited.start();
  bool boxShown = false;
  while (!boxShown && waited.elapsed() < 10000 && viewer->state() == QProcess::Running) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--name", "^出错$"});
    boxShown = search.waitForFinished(5000) && search.exitCode() == 0;
    if (!boxShown) QTest::qWait(100);
  }
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(viewer->state(), QProcess::Running);
  ::kill(static_cast<pid_t>(viewer->processId()), SIGTERM);
  EXPECT_EQ(Finish(), 0);

  // A port opened by --port is remembered, and opened again at the next start without it.
  QTemporaryDir links;
  ASSERT_TRUE(links.isValid());
  const std::string link = links.filePath(QStringLiteral("imu")).toStdString();
  test::SimProcess sim({"--link", link});
  ASSERT_FALSE(sim.Path().empty());
  Start({"--port", QString::fromStdString(link)});
  ASSERT_TRUE(WaitForLock(link));
  ::kill(static_cast<pid_t>(viewer->processId()), SIGTERM);
  ASSERT_EQ(Finish(), 0);
  ASSERT_FALSE(QFile::exists(LockFile(link)));
  // A path outside the system's list opens again when it is listed again, now as a plain PATH.
  Start({QString::fromStdString(link)});
  EXPECT_TRUE(WaitForLock(link)) << "the remembered port was not opened";
  ::kill(static_cast<pid_t>(viewer->processId()), SIGTERM);
  EXPECT_EQ(Finish(), 0);
}

}  // namespace
}  // namespace tolvane::app
