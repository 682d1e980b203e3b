// The remembered settings without a window: where they live, a round trip of every value, and
// files that are corrupt or edited by hand, read value by value.
#include "app/shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::app {
namespace {

/// The user's settings are never touched: the platform's place is moved into a temporary
/// folder before anything of QSettings runs (it reads the place once per process).
class ConfigHome : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ::setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
    QCoreApplication::setOrganizationName(QStringLiteral("tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvane"));
  }
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};
ConfigHome* const kConfigHome =
    static_cast<ConfigHome*>(::testing::AddGlobalTestEnvironment(new ConfigHome));

constexpr std::array<PanelBox, 4> kBoxes = {PanelBox::ChkT, PanelBox::ChkX, PanelBox::ChkY,
                                            PanelBox::ChkZ};

TEST(Settings, LiveInTheConfigFolderAndKeepEveryValueAcrossAReopen) {
  {
    Settings settings;
    EXPECT_EQ(settings.FileName(), kConfigHome->Path() + "/tolvane/tolvane.conf");
    EXPECT_FALSE(settings.Port());
    EXPECT_FALSE(settings.RateIndex());
    settings.SetPort({"/dev/ttyUSB1", "A10K3XYZ"});
    settings.SetRateIndex(12);
    for (const PanelBox box : kBoxes) {
      for (int g = 0; g < 4; ++g) settings.SetBox(box, g, (g + static_cast<int>(box)) % 2 == 0);
    }
    for (int g = 0; g < 4; ++g) settings.SetDecayPosition(g, 6 - g);
    settings.SetConsolePlace(QByteArray("\x01\xd9\xd0\xcb\0\x03", 6));
  }
  // Written through at once: the file holds them before anything closes it.
  EXPECT_TRUE(QFile::exists(kConfigHome->Path() + "/tolvane/tolvane.conf"));
  const Settings settings;
  ASSERT_TRUE(settings.Port());
  EXPECT_EQ(settings.Port()->location, "/dev/ttyUSB1");
  EXPECT_EQ(settings.Port()->serialNumber, "A10K3XYZ");
  EXPECT_EQ(settings.RateIndex(), std::optional<std::size_t>(12));
  for (const PanelBox box : kBoxes) {
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(settings.Box(box, g), std::optional<bool>((g + static_cast<int>(box)) % 2 == 0));
    }
  }
  for (int g = 0; g < 4; ++g) EXPECT_EQ(settings.DecayPosition(g), std::optional<int>(6 - g));
  EXPECT_EQ(settings.ConsolePlace(), QByteArray("\x01\xd9\xd0\xcb\0\x03", 6));
}

TEST(Settings, EachBadValueIsIgnoredAloneAndTheGoodOnesKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("edited.conf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "[port]\nlocation=/dev/ttyACM0\nserialNumber=1, 2\n"
      "[line]\nrate=12345\n"
      "[panel]\nChkT0=true\nChkT1=maybe\nChkX0=\"false, true\"\nChkX1=false\nChkY2=1\n"
      "ChkZ7=true\n"
      "[decay]\ngroup0=10\ngroup1=3\ngroup2=1/20\ngroup3=100\n"
      "[console]\nplace=not base64!\n"
      "[from a later version]\nwhatever=@Variant(\\0\\0\\0\\x7f)\n");
  file.close();

  const Settings settings(path);
  ASSERT_TRUE(settings.Port());
  EXPECT_EQ(settings.Port()->location, "/dev/ttyACM0");
  EXPECT_EQ(settings.Port()->serialNumber, "");  // a list is not a serial number
  EXPECT_EQ(settings.RateIndex(), std::nullopt);
  EXPECT_EQ(settings.Box(PanelBox::ChkT, 0), std::optional<bool>(true));
  EXPECT_EQ(settings.Box(PanelBox::ChkT, 1), std::nullopt);
  EXPECT_EQ(settings.Box(PanelBox::ChkX, 0), std::nullopt);
  EXPECT_EQ(settings.Box(PanelBox::ChkX, 1), std::optional<bool>(false));
  EXPECT_EQ(settings.Box(PanelBox::ChkY, 2), std::nullopt);
  EXPECT_EQ(settings.Box(PanelBox::ChkZ, 7), std::nullopt);
  EXPECT_EQ(settings.DecayPosition(0), std::optional<int>(3));
  EXPECT_EQ(settings.DecayPosition(1), std::nullopt);
  EXPECT_EQ(settings.DecayPosition(2), std::nullopt);  // the list's text, not a factor
  EXPECT_EQ(settings.DecayPosition(3), std::optional<int>(6));
  EXPECT_TRUE(settings.ConsolePlace().isEmpty());
}

TEST(Settings, UnreadableFilesReadAsNothingRemembered) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* what;
    QByteArray content;
    bool directory;
  };
  const std::vector<Case> cases = {
      {"binary garbage", QByteArray("\x00\xff[\x13=\n\x80\x81=\x01", 11).repeated(100), false},
      {"a folder in its place", {}, true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QString::fromLatin1(c.what));
    if (c.directory) {
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    Settings settings(path);
    EXPECT_FALSE(settings.Port());
    EXPECT_FALSE(settings.RateIndex());
    for (const PanelBox box : kBoxes) EXPECT_FALSE(settings.Box(box, 0));
    EXPECT_FALSE(settings.DecayPosition(0));
    settings.SetRateIndex(3);  // and writing to it does not fail either
  }
}

/// What lies at a path, as lstat sees it, and what a regular file holds.
struct PlaceState {
  mode_t type = 0;
  dev_t device = 0;
  std::string linkTarget;
  QByteArray content;
  friend bool operator==(const PlaceState&, const PlaceState&) = default;
};

PlaceState StateOf(const QString& path) {
  PlaceState state;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return state;
  state.type = st.st_mode & S_IFMT;
  state.device = st.st_rdev;
  if (S_ISLNK(st.st_mode)) {
    char target[4096] = {};
    const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
    if (n > 0) state.linkTarget.assign(target, static_cast<std::size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) state.content = file.readAll();
  }
  return state;
}

// Where the settings file is a link, or no regular file, or it or its folder is read-only,
// nothing is written there: what the place holds stays as it was, the values live on in memory,
// and the reason is given, once. Every place is made in the test's own folder.
TEST(Settings, KeptInMemoryWhereTheFileIsNotFitToWrite) {
  const bool canMakeDevices = [] {
    QTemporaryDir probe;
    const QByteArray node = QFile::encodeName(probe.filePath(QStringLiteral("node")));
    return ::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  }();
  struct Case {
    const char* what;
    /// Makes the place in `dir`; returns the settings file's path and the paths to watch.
    std::function<QString(const QDir& dir, QStringList& watch)> make;
    const char* reason;  ///< a part of the reason given
  };
  const auto fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };
  const auto link = [](const QString& target, const QString& path) {
    return QFile::link(target, path);
  };
  const auto write = [](const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
  };
  std::vector<Case> cases{
      {"a link to a FIFO",
       [&](const QDir& dir, QStringList& watch) {
         EXPECT_TRUE(fifo(dir.filePath("fifo")));
         EXPECT_TRUE(link(dir.filePath("fifo"), dir.filePath("tolvane.conf")));
         watch << dir.filePath("fifo");
         return dir.filePath("tolvane.conf");
       },
       "is a symbolic link"},
      {"a link to a regular file",
       [&](const QDir& dir, QStringList& watch) {
         EXPECT_TRUE(write(dir.filePath("elsewhere.conf"), "[line]\nrate=9600\n"));
         EXPECT_TRUE(link(dir.filePath("elsewhere.conf"), dir.filePath("tolvane.conf")));
         watch << dir.filePath("elsewhere.conf");
         return dir.filePath("tolvane.conf");
       },
       "is a symbolic link"},
      {"a FIFO",
       [&](const QDir& dir, QStringList&) {
         EXPECT_TRUE(fifo(dir.filePath("tolvane.conf")));
         return dir.filePath("tolvane.conf");
       },
       "is a FIFO, not a regular file"},
      {"a read-only file",
       [&](const QDir& dir, QStringList&) {
         EXPECT_TRUE(write(dir.filePath("tolvane.conf"), "[line]\nrate=9600\n"));
         EXPECT_EQ(::chmod(QFile::encodeName(dir.filePath("tolvane.conf")).constData(), 0444), 0);
         return dir.filePath("tolvane.conf");
       },
       "is read-only"},
      {"no file in a read-only folder",
       [&](const QDir& dir, QStringList& watch) {
         EXPECT_TRUE(dir.mkdir("locked"));
         EXPECT_EQ(::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0555), 0);
         watch << dir.filePath("locked/tolvane.conf");
         return dir.filePath("locked/tolvane.conf");
       },
       "/locked is read-only"},
  };
  if (canMakeDevices) {
    cases.push_back({"a link to a device node",
                     [&](const QDir& dir, QStringList& watch) {
                       const QByteArray node = QFile::encodeName(dir.filePath("node"));
                       EXPECT_EQ(::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
                       EXPECT_TRUE(link(dir.filePath("node"), dir.filePath("tolvane.conf")));
                       watch << dir.filePath("node");
                       return dir.filePath("tolvane.conf");
                     },
                     "is a symbolic link"});
  } else {
    std::fprintf(stderr, "device node case skipped: mknod is not allowed here\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QDir dir(temp.path());
    QStringList watch;
    const QString path = c.make(dir, watch);
    watch << path;
    std::vector<PlaceState> before;
    for (const QString& w : watch) before.push_back(StateOf(w));

    Settings settings(path);
    EXPECT_EQ(settings.FileName(), path);
    settings.SetRateIndex(12);
    const QString reason = settings.NotSavedReason();
    EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
    settings.SetPort({"/dev/ttyUSB1", "A10K3XYZ"});
    settings.SetBox(PanelBox::ChkX, 2, false);
    EXPECT_EQ(settings.NotSavedReason(), reason);  // one reason, not one per write
    // The values live on in memory.
    EXPECT_EQ(settings.RateIndex(), std::optional<std::size_t>(12));
    ASSERT_TRUE(settings.Port());
    EXPECT_EQ(settings.Port()->location, "/dev/ttyUSB1");
    EXPECT_EQ(settings.Box(PanelBox::ChkX, 2), std::optional<bool>(false));

    for (qsizetype w = 0; w < watch.size(); ++w) {
      EXPECT_TRUE(StateOf(watch[w]) == before[static_cast<std::size_t>(w)])
          << watch[w].toStdString() << " changed";
    }
    ::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0755);
  }
}

// A file that is fine when opened and replaced by a link later is not written through the link;
// one that stays a regular file is written as before, with no reason given.
TEST(Settings, LookedAtAgainBeforeEachWrite) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QDir dir(temp.path());
  const QString path = dir.filePath("tolvane.conf");
  Settings settings(path);
  settings.SetRateIndex(3);
  EXPECT_EQ(settings.NotSavedReason(), "");
  EXPECT_EQ(Settings(path).RateIndex(), std::optional<std::size_t>(3));

  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::link(dir.filePath("fifo"), path));
  settings.SetRateIndex(5);
  EXPECT_TRUE(settings.NotSavedReason().contains("is a symbolic link"))
      << settings.NotSavedReason().toStdString();
  EXPECT_EQ(settings.RateIndex(), std::optional<std::size_t>(5));
  EXPECT_EQ(StateOf(dir.filePath("fifo")).type, static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(StateOf(path).type, static_cast<mode_t>(S_IFLNK));
}

TEST(Settings, FilesNotYetMadeAreWritableWhereTheirNearestFolderIs) {
  // A file whose folders do not exist yet is looked at up to the nearest folder that does;
  // no file at all (an empty name) is memory by design. Both once hung in the folder walk.
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  EXPECT_EQ(WhySettingsNotWritable(QString()), "");
  EXPECT_EQ(WhySettingsNotWritable(QDir(temp.path()).filePath("a/b/c/tolvane.conf")), "");
  EXPECT_EQ(WhySettingsNotWritable(QStringLiteral("relative/nowhere/tolvane.conf")), "");
  Settings empty{QString()};
  empty.SetRateIndex(2);
  EXPECT_EQ(empty.NotSavedReason(), "");
}

}  // namespace
}  // namespace tolvane::app
