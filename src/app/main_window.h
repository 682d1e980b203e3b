// frmmain: the main window, its start-up, menus, layout and the 50 ms tick.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chart/chart_view.h"
#include "decode/link_counters.h"
#include "decode/raw_bytes.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "serial/rate_search.h"
#include "serial/serial_link.h"
#include "serial/serial_port.h"

class QAction;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QTimer;
class QToolBar;

namespace tolvane::render {
struct SceneInput;
}

namespace tolvane::app {

class AboutWindow;
class ChartControls;
class ConsoleWindow;
class GlView;
class LabUser;
class ReadoutPanel;

/// The maker's web address that `label2` shows.
inline constexpr const char* kMakerWebAddress = "https://tolvane.org";

/// The thirteen line rates of the BaudRate menu, in menu order, and the one checked at start.
using serial::kBaudRates;
using serial::kStartBaudIndex;

/// What the main window is built from. Only `port` is required.
struct FrmMainOptions {
  /// The serial port component; the window owns it for its whole life.
  std::unique_ptr<serial::SerialPort> port;
  /// Port paths listed in the Port menu after the system's ports (command-line arguments).
  QStringList extraPortPaths;
  /// The system's serial ports; when not given, QSerialPortInfo::availablePorts() lists them.
  std::optional<std::vector<serial::SystemPort>> systemPorts;
  /// The millisecond counter the tick reads, wrapping at 2^32; when not given, a monotonic
  /// clock (milliseconds since an arbitrary start, truncated to 32 bits).
  std::function<std::uint32_t()> clock;
  /// Logical dots per inch for the design's twips; 0 takes the primary screen's.
  double dotsPerInch = 0;
};

/// The main window `frmmain`. It owns every piece of the program's state: the serial port, the
/// sample history, the readout texts, the receive state and all widgets, made in the
/// constructor and kept until the window goes.
///
/// Start-up runs in the constructor, in the design's order: twipsPerPixel, the text of
/// `label2`, the caption, the Port menu, the readout grids and the receive state. The GL steps
/// run in Picture6's initializeGL, when the context exists, that is when the window is first
/// shown; the first layout follows the first resize of the shown window, and `Timer1` starts on
/// that first show.
///
/// Object names are the design names; an item of a control or menu array is named with its
/// index in parentheses: "chiCOM(0)", "bx(8)", "Listt(3)", "ChkX(0)".
class FrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit FrmMain(FrmMainOptions options, QWidget* parent = nullptr);
  ~FrmMain() override;

  /// The receive tick of `Timer1`, every 50 ms: lets pending events run, then, while the port
  /// is open, reads every received byte and hands it to the receiver (scan, readouts, advances),
  /// shows the changed readout texts, draws a frame of `Picture6` at once and marks the time
  /// of that redraw. A call from inside its own event pump returns at once. Tests call it directly.
  void Tick();

  /// Shows the about window, application-modal, and returns at once; it is made on first use.
  void ShowAbout();
  /// Shows the Console (the "Console" menu item), or brings it to the front; made on first use.
  void ShowConsole();

  /// What Picture6 draws now: the history, the chart view, the decay factors, the trace switches
  /// and colours, the heading cell and the IMU captions (main_window_scene.cpp).
  render::SceneInput CurrentSceneInput() const;

  /// The whole twips per pixel of start-up (15 at 96 dots per inch, 7 at 192).
  std::int16_t twipsPerPixel() const { return twipsPerPixel_; }
  /// The logical dots per inch the design's twips are turned into pixels with.
  double dotsPerInch() const { return dotsPerInch_; }

  serial::SerialPort& port() { return *port_; }
  decode::SampleHistory& history() { return history_; }
  decode::Readouts& readouts() { return readouts_; }
  decode::Receiver& receiver() { return receiver_; }
  /// What the receive path has counted since start, and the last bytes it received.
  const decode::LinkCounters& linkCounters() const { return counters_; }
  const decode::ByteRing& rawBytes() const { return rawBytes_; }
  /// The Console's rate search, over the serial link and the counters.
  serial::RateSearch& rateSearch() { return *rateSearch_; }
  chart::ChartView& chartView() { return chartView_; }
  /// The toolbar, drag, decay-list and trace-switch handlers, and the toolbar's buttons by index.
  ChartControls* chartControls() const { return chartControls_; }

  // Controls, under their design names.
  QToolBar* Toolbar1 = nullptr;
  GlView* Picture6 = nullptr;
  QPushButton* Command2 = nullptr;
  LabUser* label2 = nullptr;
  ReadoutPanel* Picture1 = nullptr;
  std::array<QListWidget*, 4> Listt{};
  QTimer* Timer1 = nullptr;
  AboutWindow* frmabout = nullptr;  ///< made on first use
  /// The Console window, made on first use.
  ConsoleWindow* console = nullptr;
  /// The port message box, made on first use.
  QMessageBox* portError = nullptr;

  // Menus and their items.
  QMenu* mnucom = nullptr;
  QMenu* bau = nullptr;
  std::vector<QAction*> chiCOM;
  std::array<QAction*, kBaudRates.size()> bx{};
  QAction* modz = nullptr;
  QAction* modc = nullptr;
  QAction* ctl = nullptr;
  QAction* about = nullptr;
  QAction* cont = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  /// Fills Toolbar1 and wires the chart's controls (main_window_chart.cpp).
  void BuildChartControls();
  void FillPortMenu(const QStringList& captions);
  /// Puts the BaudRate check mark back on the rate in use.
  void ShowBaudCheck();
  /// The resize rules, applied to the current size.
  void ApplyLayout();
  // The serial link's menus (main_window_serial.cpp).
  void BuildSerialLink(std::vector<serial::SystemPort> systemPorts, const QStringList& extraPaths);
  void ChoosePort(std::size_t index);
  void ChooseRate(std::size_t index);
  void WriteCommand(const std::array<std::uint8_t, 4>& command);
  void FollowPortState();
  void ShowPortCheck();
  void ShowPortError(const std::string& reason);
  // The Console's pieces (main_window_console.cpp).
  void BuildConsole();

  std::unique_ptr<serial::SerialPort> port_;
  std::function<std::uint32_t()> clock_;
  double dotsPerInch_;
  std::int16_t twipsPerPixel_ = 0;
  int baudIndex_ = kStartBaudIndex;

  decode::SampleHistory history_;
  decode::Readouts readouts_;
  decode::Receiver receiver_;
  chart::ChartView chartView_;
  ChartControls* chartControls_ = nullptr;

  // The Console's pieces: the counters receiver_ fills, every read for the raw view, and the
  // rate search over link_ and counters_.
  decode::LinkCounters counters_;
  decode::ByteRing rawBytes_;
  std::unique_ptr<serial::RateSearch> rateSearch_;

  bool inTick_ = false;
  bool shownOnce_ = false;
  std::unique_ptr<serial::SerialLink> link_;  ///< over port_; made with the Port menu
};

}  // namespace tolvane::app
