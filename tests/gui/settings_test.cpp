// The remembered settings without a window: where they live, a round trip of every value, and
// files that are corrupt or edited by hand, read value by value.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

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

}  // namespace
}  // namespace tolvane::app
