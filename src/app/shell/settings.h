// The viewer's remembered settings: the last port, the rate, the group boxes, the decay choices,
// the windows' places.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QRect>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

namespace tolvane::app {

/// The port last opened successfully.
struct RememberedPort {
  QString location;      ///< "/dev/ttyUSB0", or a path given by the user
  QString serialNumber;  ///< the adapter's serial number, or "" where the system gave none
};

/// The main window's place: its client area when not maximised (pixels), and whether it was.
struct MainWindowPlace {
  QRect normal;
  bool maximised = false;
};

/// The check box arrays of the readout panel whose states are remembered.
enum class PanelBox { ChkT, ChkX, ChkY, ChkZ };

/// Load and save of each remembered value. Every value is read with its own check: one that is
/// missing, of the wrong type or out of range reads as nothing, and the others still read. Each
/// set writes through at once, so that a crash or a kill loses none.
///
/// Kept with QSettings in the platform's usual place for the application's organisation and
/// name (on Linux `$XDG_CONFIG_HOME/tolvane/tolvane.conf`, by default under ~/.config).
///
/// Written only to a regular file, or to a new one where none exists. Before every write the
/// place is looked at again: where the file is a symbolic link or anything but a regular file
/// (a FIFO, a device), or the file or its folder is read-only, or a write fails, nothing more is
/// written there: the values live on in memory until the program ends, and `NotSavedReason`
/// says why. A file that is no regular file is not read either (a FIFO would block).
class Settings {
 public:
  /// The settings of the application, in the platform's place.
  Settings();
  /// The settings in the INI file at `path` (tests).
  explicit Settings(const QString& path);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  /// Where the settings live.
  QString FileName() const;
  /// Why changes are not being saved ("… is a symbolic link"), or "" while they are.
  QString NotSavedReason() const { return notSaved_; }

  std::optional<RememberedPort> Port() const;
  void SetPort(const RememberedPort& port);

  /// The index in `serial::kBaudRates` of the remembered rate (kept as its text, "115200").
  std::optional<std::size_t> RateIndex() const;
  void SetRateIndex(std::size_t index);

  /// Whether box `box` of group `group` (0 to 3) is ticked.
  std::optional<bool> Box(PanelBox box, int group) const;
  void SetBox(PanelBox box, int group, bool checked);

  /// The position (0 to 6) in the decay list of group `group`'s choice (kept as the factor's
  /// text, "10").
  std::optional<int> DecayPosition(int group) const;
  void SetDecayPosition(int group, int position);

  /// The Console window's place as its geometry saved it (nothing when none or not readable:
  /// the window's own restore refuses anything it did not write).
  QByteArray ConsolePlace() const;
  void SetConsolePlace(const QByteArray& place);

  /// The place of the window named `window` ("analysis", "magcal", "about") as its geometry
  /// saved it, the same way as the Console's.
  QByteArray WindowPlace(const QString& window) const;
  void SetWindowPlace(const QString& window, const QByteArray& place);

  /// The main window's place (nothing when a part of it is missing or not a whole number).
  std::optional<MainWindowPlace> MainPlace() const;
  void SetMainPlace(const MainWindowPlace& place);

 private:
  /// Opens the file at `path_`, or keeps the values in memory where it is not fit to write.
  void Open();
  /// A stored value, from the file or from memory.
  QVariant Value(const QString& key) const;
  /// Stores and writes through; on the way, stops writing where the file is not fit for it.
  void Put(const QString& key, const QVariant& value);
  /// From now on the values live in memory only, for `reason`.
  void KeepInMemory(const QString& reason);

  QString path_;
  std::unique_ptr<QSettings> store_;  ///< none once the values live in memory
  QMap<QString, QVariant> memory_;
  QString notSaved_;
};

/// Why settings cannot be written to the file at `path`, in words for the user; "" when they
/// can (a regular file, or none yet, in a folder that takes a new file).
QString WhySettingsNotWritable(const QString& path);

}  // namespace tolvane::app
