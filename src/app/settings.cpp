// The remembered settings over QSettings, each value checked alone.
#include "app/settings.h"

#include <QSettings>
#include <QVariant>
#include <array>

#include "chart/trace_selection.h"
#include "serial/serial_link.h"

namespace tolvane::app {
namespace {

constexpr int kGroups = 4;

/// The text of a value stored as text; nothing for a list, a number group or any other type.
std::optional<QString> TextValue(const QSettings& store, const QString& key) {
  const QVariant value = store.value(key);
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

}  // namespace

Settings::Settings() : store_(std::make_unique<QSettings>()) {}

Settings::Settings(const QString& path)
    : store_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

Settings::~Settings() = default;

QString Settings::FileName() const { return store_->fileName(); }

std::optional<RememberedPort> Settings::Port() const {
  const std::optional<QString> location = TextValue(*store_, QStringLiteral("port/location"));
  if (!location || location->isEmpty()) return std::nullopt;
  RememberedPort port{*location, {}};
  if (const auto serial = TextValue(*store_, QStringLiteral("port/serialNumber"))) {
    port.serialNumber = *serial;
  }
  return port;
}

void Settings::SetPort(const RememberedPort& port) {
  store_->setValue(QStringLiteral("port/location"), port.location);
  store_->setValue(QStringLiteral("port/serialNumber"), port.serialNumber);
  store_->sync();
}

std::optional<std::size_t> Settings::RateIndex() const {
  const std::optional<QString> text = TextValue(*store_, QStringLiteral("line/rate"));
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < serial::kBaudRates.size(); ++i) {
    if (*text == QLatin1String(serial::kBaudRates[i])) return i;
  }
  return std::nullopt;
}

void Settings::SetRateIndex(std::size_t index) {
  if (index >= serial::kBaudRates.size()) return;
  store_->setValue(QStringLiteral("line/rate"), QString::fromLatin1(serial::kBaudRates[index]));
  store_->sync();
}

std::optional<bool> Settings::Box(PanelBox box, int group) const {
  if (group < 0 || group >= kGroups) return std::nullopt;
  const std::optional<QString> text = TextValue(*store_, BoxKey(box, group));
  if (!text) return std::nullopt;
  if (*text == QLatin1String("true")) return true;
  if (*text == QLatin1String("false")) return false;
  return std::nullopt;
}

void Settings::SetBox(PanelBox box, int group, bool checked) {
  if (group < 0 || group >= kGroups) return;
  store_->setValue(BoxKey(box, group), checked);
  store_->sync();
}

std::optional<int> Settings::DecayPosition(int group) const {
  if (group < 0 || group >= kGroups) return std::nullopt;
  const std::optional<QString> text = TextValue(*store_, DecayKey(group));
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < chart::kDecayChoices.size(); ++i) {
    if (*text == QLatin1String(chart::kDecayChoices[i].factor)) return static_cast<int>(i);
  }
  return std::nullopt;
}

void Settings::SetDecayPosition(int group, int position) {
  const std::optional<chart::DecayChoice> choice = chart::DecayChoiceAt(position);
  if (group < 0 || group >= kGroups || !choice) return;
  store_->setValue(DecayKey(group), QString::fromLatin1(choice->factor));
  store_->sync();
}

QByteArray Settings::ConsolePlace() const {
  const std::optional<QString> text = TextValue(*store_, QStringLiteral("console/place"));
  if (!text) return {};
  const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}

void Settings::SetConsolePlace(const QByteArray& place) {
  store_->setValue(QStringLiteral("console/place"), QString::fromLatin1(place.toBase64()));
  store_->sync();
}

std::optional<MainWindowPlace> Settings::MainPlace() const {
  int values[4] = {};
  const char* keys[4] = {"window/x", "window/y", "window/width", "window/height"};
  for (int i = 0; i < 4; ++i) {
    const std::optional<QString> text = TextValue(*store_, QLatin1String(keys[i]));
    bool ok = false;
    if (text) values[i] = text->toInt(&ok);
    if (!ok) return std::nullopt;
  }
  MainWindowPlace place{QRect(values[0], values[1], values[2], values[3]), false};
  const std::optional<QString> maximised = TextValue(*store_, QStringLiteral("window/maximised"));
  if (maximised && *maximised == QLatin1String("true")) place.maximised = true;
  return place;
}

void Settings::SetMainPlace(const MainWindowPlace& place) {
  store_->setValue(QStringLiteral("window/x"), place.normal.x());
  store_->setValue(QStringLiteral("window/y"), place.normal.y());
  store_->setValue(QStringLiteral("window/width"), place.normal.width());
  store_->setValue(QStringLiteral("window/height"), place.normal.height());
  store_->setValue(QStringLiteral("window/maximised"), place.maximised);
  store_->sync();
}

}  // namespace tolvane::app
