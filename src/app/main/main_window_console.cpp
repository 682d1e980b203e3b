// frmmain's Console: the link counters, the raw bytes, the rate search and the window itself.
#include <QAction>

#include "app/console/console_window.h"
#include "app/console/record_panel.h"
#include "app/console/serve_panel.h"
#include "app/main/main_window.h"
#include "app/shell/settings.h"
#include "serial/rate_search.h"
#include "serial/replay_port.h"

namespace tolvane::app {

void FrmMain::BuildConsole() {
  linkCount_.Attach(stream_);
  liveRates_.Attach(stream_);
  // The search moves the rate as a click on a BaudRate item does, check marks and all; a
  // failure is its own to report, in the Console, not in a message box.
  rateSearch_ = std::make_unique<serial::RateSearch>(
      *link_, counters_,
      [this](std::size_t index) {
        const serial::LinkResult result = link_->ChooseRate(index);
        baudIndex_ = static_cast<int>(link_->RateIndex());
        ShowBaudCheck();
        ShowPortCheck();
        return result;
      },
      [this](std::size_t index) {
        const serial::LinkResult result = link_->ChoosePort(index);
        ShowPortCheck();
        return result;
      });
  // Only the rate the search lands on is remembered, as a menu click's would be; the rates it
  // tries on the way are not (a kill mid-search must not leave one behind).
  rateSearch_->SetOnFound([this](std::size_t index) {
    if (settings_) settings_->SetRateIndex(index);
  });
  connect(ctl, &QAction::triggered, this, &FrmMain::ShowConsole);
}

void FrmMain::ShowConsole() {
  if (!console) {
    ConsoleLinks links;
    links.port = port_.get();
    links.counters = &counters_;
    links.rawBytes = &rawBytes_;
    links.rateSearch = rateSearch_.get();
    links.clock = clock_;
    links.settingsNotSaved = [this] { return settings_ ? settings_->NotSavedReason() : QString(); };
    links.replay = [this]() -> const serial::ReplayPort* { return port_->Replay(); };
    links.rates = &liveRates_;
    console = new ConsoleWindow(std::move(links), this);
    console->AddSection(QStringLiteral("Recording and replay"), recordPanel);
    console->AddSection(QStringLiteral("Live server"), servePanel);
    if (settings_) {
      console->SetPlaceStore(
          [this] { return settings_->ConsolePlace(); },
          [this](const QByteArray& place) { settings_->SetConsolePlace(place); });
    }
  }
  console->ShowAndRaise();
}

void FrmMain::TimeRead(const std::vector<std::uint8_t>& bytes) {
  const std::string line = serial::LineKey(*port_);
  const std::uint32_t now = clock_();
  if (line != lineName_) {
    lineName_ = line;
    RestartStream();
    liveRates_.Reset();
    lineNs_ = 0;
  } else {
    lineNs_ += std::int64_t{static_cast<std::uint32_t>(now - lineMs_)} * 1000000;
  }
  lineMs_ = now;
  linkCount_.BeginRead(bytes.size(), now);
  const serial::ReplayPort* replay = port_->Replay();
  if (replay && !bytes.empty()) {
    // Each of the read's bytes at the time the capture has it arrive, whatever the speed.
    const std::uint64_t from = replay->Position() - bytes.size();
    std::size_t done = 0;
    for (const serial::ReplayPort::TimedPiece& piece : replay->TimesOf(from, from + bytes.size())) {
      stream_.Push(std::span(bytes).subspan(done, piece.end - done), piece.timeNs);
      done = piece.end;
    }
  } else {
    stream_.Push(bytes, lineNs_);
  }
  linkCount_.EndRead();

  if (history_.sampleIndex != rowsTimed_) {
    rowTimes_.Mark(rowsTimed_, history_.sampleIndex,
                   replay ? replay->LastByteTimeNs() : std::nullopt);
    MarkRows(replay ? replay->LastByteTimeNs() : std::nullopt);
    rowsTimed_ = history_.sampleIndex;
  }
}

}  // namespace tolvane::app
