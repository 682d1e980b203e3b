// The remembered settings over QSettings, each value checked alone.
#include "app/shell/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <array>
#include <cerrno>
#include <cstring>

#include "chart/trace_selection.h"
#include "serial/serial_link.h"

namespace tolvane::app {
namespace {

constexpr int kGroups = 4;

/// The text of a value stored as text; nothing for a list, a number group or any other type.
std::optional<QString> TextValue(const QVariant& value) {
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
    // The INI format reads every value as text; anything else was not written by this program.
    if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::Bool) return std::nullopt;
  }
  return value.toString().trimmed();
}

QString BoxKey(PanelBox box, int group) {
  static constexpr std::array<const char*, 4> kNames = {"ChkT", "ChkX", "ChkY", "ChkZ"};
  return QStringLiteral("panel/%1%2").arg(QLatin1String(kNames[static_cast<int>(box)])).arg(group);
}

QString DecayKey(int group) { return QStringLiteral("decay/group%1").arg(group); }

QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

/// True when the folder at `folder` takes a new file (and the rename that saving ends with).
bool FolderWritable(const QString& folder) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(folder);
  if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The owner's write bit too: root passes every access() check on a local disk.
  return ::access(native.constData(), W_OK) == 0 && (st.st_mode & S_IWUSR) != 0;
}

const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

/// The place QSettings takes on this platform for the application's organisation and name,
/// found without opening it (a QSettings reads its file at once).
QString DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
         QCoreApplication::organizationName() + '/' + QCoreApplication::applicationName() +
         QStringLiteral(".conf");
}

}  // namespace

QString WhySettingsNotWritable(const QString& path) {
  if (path.isEmpty()) return {};  // no file: the settings live in memory by design
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (errno != ENOENT)
      return QStringLiteral("%1 cannot be looked at: %2").arg(path, SystemReason());
    // No file yet: the nearest folder that exists must take one (QSettings makes the rest).
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(folder) && !QDir(folder).isRoot()) {
      const QString parent = QFileInfo(folder).absolutePath();
      if (parent.isEmpty() || parent == folder) break;
      folder = parent;
    }
    if (!FolderWritable(folder)) return QStringLiteral("the folder %1 is read-only").arg(folder);
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    return QStringLiteral(
               "%1 is a symbolic link (to %2), and saving would replace what it points "
               "to")
        .arg(path, QFileInfo(path).symLinkTarget());
  }
  if (!S_ISREG(st.st_mode)) {
    return QStringLiteral("%1 is %2, not a regular file")
        .arg(path, QLatin1String(KindOfFile(st.st_mode)));
  }
  if ((st.st_mode & S_IWUSR) == 0 || ::access(native.constData(), W_OK) != 0) {
    return QStringLiteral("%1 is read-only").arg(path);
  }
  const QString folder = QFileInfo(path).absolutePath();
  if (!FolderWritable(folder)) return QStringLiteral("the folder %1 is read-only").arg(folder);
  return {};
}

Settings::Settings() : path_(DefaultPath()) { Open(); }

Settings::Settings(const QString& path) : path_(path) { Open(); }

Settings::~Settings() = default;

void Settings::Open() {
  if (path_.isEmpty()) {  // no file: kept in memory, and nothing to say about it
    KeepInMemory(QString());
    return;
  }
  const QString why = WhySettingsNotWritable(path_);
  if (why.isEmpty()) {
    store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    return;
  }
  // Read what a regular file (perhaps behind a link) holds; never open anything else, which
  // may block (a FIFO) or be a device.
  QFileInfo target(path_);
  if (target.exists() && target.isFile() && !target.isSymLink()) {
    store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
  } else if (target.isSymLink()) {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
      store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    }
  }
  KeepInMemory(why);
}

QString Settings::FileName() const { return path_; }

QVariant Settings::Value(const QString& key) const {
  if (store_) return store_->value(key);
  return memory_.value(key);
}

void Settings::KeepInMemory(const QString& reason) {
  if (store_) {
    for (const QString& key : store_->allKeys()) memory_.insert(key, store_->value(key));
    store_.reset();
  }
  if (notSaved_.isEmpty()) notSaved_ = reason;
}

void Settings::Put(const QString& key, const QVariant& value) {
  if (store_) {
    // Looked at again before each write: the file may have been replaced meanwhile.
    if (const QString why = WhySettingsNotWritable(path_); !why.isEmpty()) KeepInMemory(why);
  }
  if (!store_) {
    memory_.insert(key, value);
    return;
  }
  store_->setValue(key, value);
  store_->sync();
  if (store_->status() != QSettings::NoError) {
    KeepInMemory(QStringLiteral("%1 could not be written").arg(path_));
  }
}

std::optional<RememberedPort> Settings::Port() const {
  const std::optional<QString> location = TextValue(Value(QStringLiteral("port/location")));
  if (!location || location->isEmpty()) return std::nullopt;
  RememberedPort port{*location, {}};
  if (const auto serial = TextValue(Value(QStringLiteral("port/serialNumber")))) {
    port.serialNumber = *serial;
  }
  return port;
}

void Settings::SetPort(const RememberedPort& port) {
  Put(QStringLiteral("port/location"), port.location);
  Put(QStringLiteral("port/serialNumber"), port.serialNumber);
}

std::optional<std::size_t> Settings::RateIndex() const {
  const std::optional<QString> text = TextValue(Value(QStringLiteral("line/rate")));
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < serial::kBaudRates.size(); ++i) {
    if (*text == QLatin1String(serial::kBaudRates[i])) return i;
  }
  return std::nullopt;
}

void Settings::SetRateIndex(std::size_t index) {
  if (index >= serial::kBaudRates.size()) return;
  Put(QStringLiteral("line/rate"), QString::fromLatin1(serial::kBaudRates[index]));
}

std::optional<bool> Settings::Box(PanelBox box, int group) const {
  if (group < 0 || group >= kGroups) return std::nullopt;
  const std::optional<QString> text = TextValue(Value(BoxKey(box, group)));
  if (!text) return std::nullopt;
  if (*text == QLatin1String("true")) return true;
  if (*text == QLatin1String("false")) return false;
  return std::nullopt;
}

void Settings::SetBox(PanelBox box, int group, bool checked) {
  if (group < 0 || group >= kGroups) return;
  Put(BoxKey(box, group), checked);
}

std::optional<int> Settings::DecayPosition(int group) const {
  if (group < 0 || group >= kGroups) return std::nullopt;
  const std::optional<QString> text = TextValue(Value(DecayKey(group)));
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < chart::kDecayChoices.size(); ++i) {
    if (*text == QLatin1String(chart::kDecayChoices[i].factor)) return static_cast<int>(i);
  }
  return std::nullopt;
}

void Settings::SetDecayPosition(int group, int position) {
  const std::optional<chart::DecayChoice> choice = chart::DecayChoiceAt(position);
  if (group < 0 || group >= kGroups || !choice) return;
  Put(DecayKey(group), QString::fromLatin1(choice->factor));
}

QByteArray Settings::ConsolePlace() const { return WindowPlace(QStringLiteral("console")); }

void Settings::SetConsolePlace(const QByteArray& place) {
  SetWindowPlace(QStringLiteral("console"), place);
}

QByteArray Settings::WindowPlace(const QString& window) const {
  const std::optional<QString> text = TextValue(Value(window + QStringLiteral("/place")));
  if (!text) return {};
  const auto decoded =
      QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}

void Settings::SetWindowPlace(const QString& window, const QByteArray& place) {
  Put(window + QStringLiteral("/place"), QString::fromLatin1(place.toBase64()));
}

std::optional<MainWindowPlace> Settings::MainPlace() const {
  int values[4] = {};
  const char* keys[4] = {"window/x", "window/y", "window/width", "window/height"};
  for (int i = 0; i < 4; ++i) {
    const std::optional<QString> text = TextValue(Value(QLatin1String(keys[i])));
    bool ok = false;
    if (text) values[i] = text->toInt(&ok);
    if (!ok) return std::nullopt;
  }
  MainWindowPlace place{QRect(values[0], values[1], values[2], values[3]), false};
  const std::optional<QString> maximised = TextValue(Value(QStringLiteral("window/maximised")));
  if (maximised && *maximised == QLatin1String("true")) place.maximised = true;
  return place;
}

void Settings::SetMainPlace(const MainWindowPlace& place) {
  Put(QStringLiteral("window/x"), place.normal.x());
  Put(QStringLiteral("window/y"), place.normal.y());
  Put(QStringLiteral("window/width"), place.normal.width());
  Put(QStringLiteral("window/height"), place.normal.height());
  Put(QStringLiteral("window/maximised"), place.maximised);
}

}  // namespace tolvane::app
