// The Console: what the line is doing, the rate search, the raw bytes and a command line.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "decode/link_counters.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace tolvane::decode {
class ByteRing;
}
namespace tolvane::record {
class LiveRates;
}
namespace tolvane::serial {
class RateSearch;
class ReplayPort;
class SerialPort;
}  // namespace tolvane::serial

namespace tolvane::app {

class RawMarks;

/// What the Console shows and works on; all owned by the main window, which outlives it.
struct ConsoleLinks {
  serial::SerialPort* port = nullptr;              ///< for the port's state and the send line
  const decode::LinkCounters* counters = nullptr;  ///< filled by the receive tick
  const decode::ByteRing* rawBytes = nullptr;      ///< filled by the receive tick
  serial::RateSearch* rateSearch = nullptr;        ///< Find rate
  std::function<std::uint32_t()> clock;            ///< the tick's millisecond counter
  /// Why the settings are not being saved, or "" while they are; none: always saved.
  std::function<QString()> settingsNotSaved;
  /// The replay in place of the live port, or nullptr; none given means there never is one.
  std::function<const serial::ReplayPort*()> replay;
  /// The frames' measured rates and gaps, filled by the receive tick; none shows none.
  const record::LiveRates* rates = nullptr;
};

/// The Console window: a plain tool window beside the main window, never modal. While shown it
/// refreshes 4 times a second on its own timer, outside the receive tick: the port and its
/// state, the counters as totals and per second over the last second, the diagnosis line, the
/// raw bytes (the last 4 KiB as hex, newest at the bottom, frame headers marked, pausable), the
/// rate search's progress, and the send line (hex bytes written to the open port in one write,
/// the last 20 lines kept).
///
/// Sections stack top to bottom in group boxes; `AddSection` adds one below the others.
/// Object names: "console", "portState", "diagnosis", "findRate", "cancelRate", "rateProgress",
/// "frameCounters", "lineCounters", "lastFrame", "rawBytes", "pauseRaw", "sendLine",
/// "sendButton", "sendStatus", "refreshTimer", "searchTimer", "settingsNotice".
class ConsoleWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 250;    ///< at most 4 refreshes a second
  static constexpr int kSearchPollMs = 25;  ///< the rate search's steps
  static constexpr int kHistoryLines = 20;  ///< sent lines kept
  /// The least a remembered place may be (pixels); a smaller one gives the window's own size.
  static constexpr QSize kMinimumSize{480, 240};

  ConsoleWindow(ConsoleLinks links, QWidget* parent);

  /// Adds a section below the others, in a group box titled `title`; the window takes
  /// `section` over.
  void AddSection(const QString& title, QWidget* section);

  /// Where the window's place is kept: `load` gives what `save` stored (or nothing), asked at
  /// the first show; `save` is given the place whenever the window hides or goes.
  void SetPlaceStore(std::function<QByteArray()> load, std::function<void(const QByteArray&)> save);

  /// Shows the window, or brings it to the front when it is shown already.
  void ShowAndRaise();

  /// One refresh now (the timer's work); tests call it directly.
  void Refresh();
  /// Sends the send line's text; what it did shows under the line.
  void SendLine();
  /// Starts the rate search, or, while one runs, cancels it.
  void FindRate();
  void CancelRate();
  /// One step of a running rate search (the search timer's work); tests call it directly.
  void PollSearch();

  // The controls, under their object names.
  QLabel* portState = nullptr;
  QLabel* diagnosis = nullptr;
  QPushButton* findRate = nullptr;
  QPushButton* cancelRate = nullptr;
  QLabel* rateProgress = nullptr;
  QTableWidget* frameCounters = nullptr;
  QTableWidget* lineCounters = nullptr;
  QLabel* lastFrame = nullptr;
  /// Frames per second of each type as measured from their times, with the spread, and the
  /// gaps counted ("frameRates").
  QLabel* frameRates = nullptr;
  QPlainTextEdit* rawBytes = nullptr;
  QPushButton* pauseRaw = nullptr;
  QComboBox* sendLine = nullptr;
  QPushButton* sendButton = nullptr;
  QLabel* sendStatus = nullptr;
  QTimer* refreshTimer = nullptr;
  QTimer* searchTimer = nullptr;
  /// Above the sections, shown once the settings stop being saved.
  QLabel* settingsNotice = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QGroupBox* Section(const QString& title);
  void BuildLine();
  void BuildCounters();
  void BuildRaw();
  void BuildSend();
  void ShowCounters();
  void ShowRawBytes();
  void ShowSearch();
  /// A replay in place: a paused or ended one is its own state in the Line section, Find rate
  /// and Send say why they do nothing for it (console_replay.cpp).
  void ShowReplayState();
  /// True (with the reason shown) when a replay is in place, where Find rate means nothing.
  bool RefuseFindRateForReplay();
  /// The measured rates and gaps line (console_rates.cpp).
  void ShowFrameRates();
  void SavePlace();
  void ShowSettingsNotice();

  ConsoleLinks links_;
  /// The sections stack in `sections_` on `body_` ("sections"), inside a scroll area, so that
  /// on a low screen the window fits and scrolls.
  QWidget* body_ = nullptr;
  QVBoxLayout* sections_ = nullptr;
  RawMarks* rawMarks_ = nullptr;  ///< owned by the raw view's document
  decode::CounterWindow window_;
  /// The line as last seen: a change of port, rate or open state starts the line's time anew.
  std::string lineKey_;
  std::uint32_t openedMs_ = 0;
  std::uint64_t rawShownTotal_ = ~std::uint64_t{0};
  bool placeLoaded_ = false;
  /// The rate search's line says that a replay has no rate to find (cleared when it ends).
  bool rateProgressSaysReplay_ = false;
  std::function<QByteArray()> loadPlace_;
  std::function<void(const QByteArray&)> savePlace_;
};

}  // namespace tolvane::app
