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

#include "app/shell/settings.h"
#include "chart/chart_view.h"
#include "decode/link_counters.h"
#include "decode/raw_bytes.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/row_times.h"
#include "decode/sample_history.h"
#include "record/frame_stream.h"
#include "record/link_count.h"
#include "record/live_rates.h"
#include "record/markers.h"
#include "record/output_file.h"
#include "serial/port_switch.h"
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
namespace tolvane::serve {
class WebSocketServer;
struct ListenAddress;
}  // namespace tolvane::serve
namespace tolvane::serial {
class PortLister;
class PortWatch;
}  // namespace tolvane::serial

namespace tolvane::app {

class AboutWindow;
class ChartControls;
class ConsoleWindow;
class ElidedLabel;
class AnalysisWindow;
class GlView;
class LabUser;
class MagCalWindow;
class ReadoutPanel;
class RecordPanel;
class RecordReplayController;
class ServePanel;

/// The maker's web address that `label2` shows.
inline constexpr const char* kMakerWebAddress = "https://tolvane.org";

/// The thirteen line rates of the BaudRate menu, in menu order, and the one checked at start.
using serial::kBaudRates;
using serial::kStartBaudIndex;

/// What the main window is built from. Only `port` is required.
struct FrmMainOptions {
  // Made and ended out of line: inlined at every caller, GCC's instrumented builds take the
  // unset port list for a read of uninitialised memory.
  FrmMainOptions();
  ~FrmMainOptions();
  FrmMainOptions(FrmMainOptions&&) noexcept;
  FrmMainOptions& operator=(FrmMainOptions&&) noexcept;

  /// The serial port component; the window owns it for its whole life.
  std::unique_ptr<serial::SerialPort> port;
  /// Port paths listed in the Port menu after the system's ports (command-line arguments).
  QStringList extraPortPaths;
  /// The system's serial ports; when not given, QSerialPortInfo::availablePorts() lists them.
  std::optional<std::vector<serial::SystemPort>> systemPorts;
  /// Lists the system's serial ports now, each time the Port menu opens and while a port that
  /// went away is looked for; called on a worker thread, so it must be safe there. When given,
  /// it also gives the start-up list in place of `systemPorts`.
  std::function<std::vector<serial::SystemPort>()> listPorts;
  /// Whether a path exists (a pseudo-terminal's, or a link to one, for replug); when not given,
  /// the file system is asked.
  std::function<bool(const std::string&)> pathExists;
  /// A port to open at start, over the remembered one (the command line's --port); listed in
  /// the Port menu after the extra paths when the system does not list it.
  QString startPort;
  /// The index in `kBaudRates` of the rate to start at, over the remembered one (--baud).
  std::optional<std::size_t> startRateIndex;
  /// The remembered settings, read at start-up and written as they change; none remembers
  /// nothing and starts as designed.
  std::unique_ptr<Settings> settings;
  /// The millisecond counter the tick reads, wrapping at 2^32; when not given, a monotonic
  /// clock (milliseconds since an arbitrary start, truncated to 32 bits).
  std::function<std::uint32_t()> clock;
  /// Logical dots per inch for the design's twips; 0 takes the primary screen's.
  double dotsPerInch = 0;
  /// When true the constructor finds the port to open at start (the start port, or the
  /// remembered one) but leaves it closed: OpenStartPort opens it. The program does so, so that
  /// nothing is opened before its OpenGL check has passed.
  bool deferStartPort = false;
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
  /// shows the changed readout texts, shows the frame of `Picture6` at once (drawn, or kept when
  /// nothing it reads has changed) and marks the time of that redraw. A call from inside its own
  /// event pump returns at once. Tests call it directly.
  void Tick();

  /// Opens the port the constructor found to open at start, when it left it closed
  /// (FrmMainOptions::deferStartPort); does nothing otherwise, and nothing a second time.
  void OpenStartPort();

  /// Shows the about window, application-modal, and returns at once; it is made on first use.
  void ShowAbout();
  /// Shows the Console (the "Console" menu item), or brings it to the front; made on first use.
  void ShowConsole();
  /// Shows the Mag calibration window (the "MagCalibration" menu item), made on first use;
  /// from then on it sees every Mag frame the tick reads.
  void ShowMagCal();
  /// Shows the Analysis window (the "Analysis" menu item), made on first use.
  void ShowAnalysis();

  /// What Picture6 draws now: the history, the chart view, the decay factors, the trace switches
  /// and colours, the heading cell and the IMU captions (main_window_scene.cpp).
  render::SceneInput CurrentSceneInput() const;

  /// The whole twips per pixel of start-up (15 at 96 dots per inch, 7 at 192).
  std::int16_t twipsPerPixel() const { return twipsPerPixel_; }
  /// The logical dots per inch the design's twips are turned into pixels with.
  double dotsPerInch() const { return dotsPerInch_; }

  serial::SerialPort& port() { return *port_; }
  /// The Port and BaudRate menus' state: the checked port item and its port, the checked rate.
  const serial::SerialLink& serialLink() const { return *link_; }
  /// The remembered settings, or nullptr when none are kept.
  Settings* settings() const { return settings_.get(); }
  decode::SampleHistory& history() { return history_; }
  decode::Readouts& readouts() { return readouts_; }
  decode::Receiver& receiver() { return receiver_; }
  /// What the receive path has counted since start, and the last bytes it received.
  const decode::LinkCounters& linkCounters() const { return counters_; }
  const decode::ByteRing& rawBytes() const { return rawBytes_; }
  /// The frame rates and gaps of the line in use (the Console's rates).
  const record::LiveRates& liveRates() const { return liveRates_; }
  /// The line's one frame scan: every read's frames, timed, to the sinks (the Console's rates,
  /// the Mag calibration window, the Analysis window's collection).
  record::FrameStream& frameStream() { return stream_; }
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
  /// Looks once a second for the device of a port that went away; runs only while it is gone.
  QTimer* PortWatchTimer = nullptr;
  AboutWindow* frmabout = nullptr;  ///< made on first use
  /// The Console window, made on first use.
  ConsoleWindow* console = nullptr;
  /// The Mag calibration window, made on first use.
  MagCalWindow* magcal = nullptr;
  /// The Analysis window, made on first use; it collects every read while asked to.
  AnalysisWindow* analysisWindow = nullptr;
  /// The port message box, made on first use.
  QMessageBox* portError = nullptr;

  // Recording, export and replay (main_window_record.cpp).
  /// Records every byte read from the port into `path` (and its times into `path`.times),
  /// ending a recording in progress first; false (with the reason on the panel) when the files
  /// cannot be made, when `path` holds bytes and `overwrite` is not given, or when it is the
  /// capture being replayed or the open port.
  bool StartRecording(const QString& path, bool overwrite = false);
  /// Ends the recording, if any: what is queued is written and the file closed. `why` is shown
  /// as the reason; a write error that came first is shown instead.
  void StopRecording(const QString& why = {});
  bool Recording() const;
  /// Why the last recording ended or did not start; "" while none has.
  const QString& RecordMessage() const;
  /// Plays `path` in place of the live port, which is closed; a file that cannot be read gives
  /// the replay's message box and leaves the live port as it was.
  bool StartReplay(const QString& path);
  /// Ends the replay, if any; the live port, closed, is in use again.
  void EndReplay();
  serial::ReplayPort* Replay() { return port_->Replay(); }
  /// Marks the current moment with `text`: while recording, in the recording's markers file at
  /// once; while replaying, among the replayed capture's markers, kept beside it only by
  /// `SaveReplayMarkers`. The panel says what was done.
  void MarkNow(const QString& text);
  /// Writes the replayed capture's markers beside it (NAME.markers); false with the reason.
  bool SaveReplayMarkers();
  const std::vector<record::Marker>& ReplayMarkers() const;
  void PauseReplay(bool pause);
  /// 1, 4, 16, or 0 for as fast as the tick allows; kept for the next replay too.
  void SetReplaySpeed(int speed);
  /// Jumps to `share` (0 to 1) of the replay's length in time (with times) or of its file;
  /// every scanner of the line drops its kept bytes, and a recording goes on in a new part.
  void SeekReplay(double share);
  /// Writes the chart's data as CSV to `path` through `record::OutputFile` (whole or not at
  /// all; `InputsInUse`, FIFOs and devices refused); false (with a message box) otherwise.
  bool ExportChart(const QString& path);
  /// The files the viewer reads now, which no output may replace: the capture being replayed
  /// (both its names), the capture the Analysis window analyses, the one the Mag calibration
  /// window read, and the captures of MCAP exports running.
  std::vector<record::InputFile> InputsInUse() const;
  /// The recording and replay controls (a window of their own until the Console hosts them).
  RecordPanel* recordPanel = nullptr;
  /// The Port menu's "replay: FILE" item, shown and checked while a replay is in place.
  QAction* replayItem = nullptr;
  /// The message boxes of a failed export and of a recording stopped by a write error, made on
  /// first use.
  QMessageBox* exportError = nullptr;
  QMessageBox* recordError = nullptr;
  /// The message box of a replay file that cannot be read ("Cannot replay FILE: reason").
  QMessageBox* replayError = nullptr;

  // The live server (main_window_serve.cpp).
  /// Serves the line's frames (a replay's with its recorded times) to Foxglove WebSocket
  /// clients on `address`, ending a server running first; false, with the reason in `why` and
  /// on the Console's Live server section, when it cannot listen there.
  bool StartServing(const serve::ListenAddress& address, QString* why = nullptr);
  /// Closes the server and its clients, if any.
  void StopServing();
  /// The server while serving, else nullptr.
  serve::WebSocketServer* Server() const { return server_; }
  /// The Console's Live server section (a hidden child until the Console hosts it).
  ServePanel* servePanel = nullptr;

  /// What the viewer is doing (replaying, paused, recording, waiting for a device), in the
  /// toolbar after its buttons (main_window_glance.cpp); followed every tick.
  ElidedLabel* stateGlance = nullptr;

  // Menus and their items.
  QMenu* mnucom = nullptr;
  QMenu* bau = nullptr;
  std::vector<QAction*> chiCOM;
  std::array<QAction*, kBaudRates.size()> bx{};
  QAction* modz = nullptr;
  QAction* modc = nullptr;
  QAction* mcal = nullptr;
  QAction* ctl = nullptr;
  QAction* ana = nullptr;  ///< "Analysis", beside the Console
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
  /// Puts the BaudRate check mark back on the rate in use.
  void ShowBaudCheck();
  /// The resize rules, applied to the current size.
  void ApplyLayout();
  // The serial link's menus (main_window_serial.cpp).
  void BuildSerialLink(FrmMainOptions& options);
  /// The remembered rate, boxes and decay choices, then the port of --port or the remembered
  /// one; from then on every change is remembered.
  void StartLink(FrmMainOptions& options);
  /// The Port menu's items again, from the last port list and the extra paths.
  void RefreshPortItems();
  /// Makes chiCOM match the serial link's items: captions, enabled, tips, check mark.
  void ShowPortItems();
  /// A shot of PortWatchTimer: a look of the replug watch when one is due, at once for a path,
  /// once a fresh port list has come for a port of the system's list.
  void LookForLostPort();
  void LookNow();
  void RememberPort();
  void ChoosePort(std::size_t index);
  void ChooseRate(std::size_t index);
  void WriteCommand(const std::array<std::uint8_t, 4>& command);
  void FollowPortState();
  /// The next read does not continue the last one (another port, a replay's start, end or
  /// jump): the receiver drops the start of a frame it keeps and the frame stream restarts, so
  /// no frame is made of bytes from both sides.
  void DropKeptBytes();
  /// Ends the frame stream's input (the frames after a cut frame's start are handed on) and
  /// starts it and its clocks afresh; nothing when nothing was pushed since the last restart.
  void RestartStream();
  void ShowPortCheck();
  void ShowPortError(const std::string& reason);
  // Recording and replay (main_window_record.cpp): the controller's window side.
  void BuildRecordReplay();
  void BuildMarkers();
  /// The markers' controls and the position bar's ticks, from the controller.
  void ShowMarkers();
  /// New history rows, the newest ended by a read at `timeNs` (a replay's, where known): the
  /// replay's markers up to it are put on the chart at the newest row.
  void MarkRows(std::optional<std::int64_t> timeNs);
  void RecordBytes(const std::vector<std::uint8_t>& bytes);
  /// Records into the next free dated name in the documents folder (the Record button).
  void RecordToNewFile();
  /// The port went away / came back through the replug watch: the recording goes on.
  void RecordPortLost();
  void RecordPortBack();
  /// The window closes or goes: a last read of the port into the recording, which ends.
  void FinishRecordingAtEnd();
  /// Once per tick: a write error ends the recording (and is told in a box), the end of a
  /// replay is shown, the panel follows.
  void FollowRecordReplay();
  /// A replay in place takes the chosen rate; true when it did (the live port is left alone).
  bool ChooseReplayRate(std::size_t index);
  /// A replay is in place and paused: the line is held, not changed.
  bool ReplayPaused() const;
  /// The BaudRate check mark on the live port's rate, as after a replay.
  void ShowLiveRate();
  void ShowRecordReplay();
  void OpenReplayDialog();
  void OpenExportDialog();
  void ShowFileError(QMessageBox*& box, const QString& name, const QString& title,
                     const QString& text, const QString& reason);
  // The Console's pieces (main_window_console.cpp).
  void BuildConsole();
  // The live server's hook and its Console section (main_window_serve.cpp).
  void BuildServe();
  void ShowServe();
  /// A marker made now with `text` to the live server's clients, if serving: at the newest
  /// frame's time live, at the replay's place in a replay.
  void ServeMarker(const QString& text);
  /// The link's counters to the live server's clients, logged now on the stream's clock.
  void ServeLink();
  // The Mag calibration window's hook (main_window_magcal.cpp).
  void BuildMagCal();
  // The state at a glance (main_window_glance.cpp).
  void BuildGlance();
  void ShowGlance();
  /// Hands one read to the frame stream with its arrival: on a live port the tick's clock, in
  /// a replay the capture's time of each of its bytes (a new port or rate starts the stream and
  /// the Console's rates again); and times the rows it ended for the chart export.
  void TimeRead(const std::vector<std::uint8_t>& bytes);
  // The Analysis window's hooks (main_window_analysis.cpp).
  void BuildAnalysis();

  /// The live port from the options, or a replay in its place.
  std::unique_ptr<serial::PortSwitch> port_;
  std::function<std::uint32_t()> clock_;
  double dotsPerInch_;
  std::int16_t twipsPerPixel_ = 0;
  int baudIndex_ = kStartBaudIndex;

  decode::SampleHistory history_;
  decode::Readouts readouts_;
  decode::Receiver receiver_;
  chart::ChartView chartView_;
  ChartControls* chartControls_ = nullptr;

  // The Console's pieces: the counters (linkCount_ fills them from stream_ and receiver_), every
  // read for the raw view, and the rate search over link_ and counters_.
  decode::LinkCounters counters_;
  decode::ByteRing rawBytes_;
  std::unique_ptr<serial::RateSearch> rateSearch_;
  /// The line's frames, found once; a live port's reads arrive on a nanosecond count kept from
  /// the tick's wrapping millisecond counter, a replay's at the capture's times.
  record::FrameStream stream_;
  record::LinkCount linkCount_{counters_, &receiver_};  ///< a sink of stream_
  std::uint64_t streamRestartedAt_ = 0;                 ///< the stream's offset at its last restart
  std::string lineName_;  ///< port and settings the stream's frames come from
  std::uint32_t lineMs_ = 0;
  std::int64_t lineNs_ = 0;
  /// The frames' measured rates and gaps since the line (port and rate) last changed.
  record::LiveRates liveRates_;
  /// The rows' times, where a replay of a capture with times gives them; the row up to which
  /// they were taken.
  decode::RowTimes rowTimes_;
  int rowsTimed_ = 0;

  bool inTick_ = false;
  bool shownOnce_ = false;
  /// The first tick waits for the port's first bytes (see showEvent).
  /// The port item to open at start, while OpenStartPort has not opened it.
  std::optional<std::size_t> startPortItem_;
  bool awaitingFirstBytes_ = false;
  std::unique_ptr<serial::SerialLink> link_;  ///< over port_; made with the Port menu
  std::unique_ptr<Settings> settings_;
  serial::PortLister* lister_ = nullptr;  ///< owned as a child
  std::unique_ptr<serial::PortWatch> watch_;
  std::vector<std::string> extraPaths_;  ///< listed after the system's ports
  bool lookPending_ = false;             ///< a replug look waits for the lister's list
  /// Recording, replay and markers; made with the Port menu, over port_ and the tick's clock.
  std::unique_ptr<RecordReplayController> records_;
  serve::WebSocketServer* server_ = nullptr;  ///< owned as a child while serving
  record::FrameStream::SinkId serveSink_ = 0;
  std::string serveLine_;  ///< the line whose time base the server has
  QString serveMessage_;   ///< why serving stopped or did not start
};

}  // namespace tolvane::app
