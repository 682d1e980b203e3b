// The viewer's remembered settings: the last port, the rate, the group boxes, the decay choices,
// the windows' places.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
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

  /// The main window's place (nothing when a part of it is missing or not a whole number).
  std::optional<MainWindowPlace> MainPlace() const;
  void SetMainPlace(const MainWindowPlace& place);

 private:
  std::unique_ptr<QSettings> store_;
};

}  // namespace tolvane::app
