// frmmain: markers of the moment, kept with a recording or with the replayed capture, and
// shown on the position bar.
#include <QString>
#include <algorithm>
#include <cstdio>

#include "app/main_window.h"
#include "app/record_panel.h"
#include "args/raw_arguments.h"
#include "record/capture_writer.h"
#include "serial/replay_port.h"

namespace tolvane::app {
namespace {

/// "1:02.500" (minutes, seconds and milliseconds; hours in front where there are any).
QString MarkerClock(std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t ms = (negative ? 0 - static_cast<std::uint64_t>(ns) : ns) / 1000000;
  const std::uint64_t s = ms / 1000, h = s / 3600, m = s / 60 % 60;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
  } else {
    std::snprintf(text, sizeof text, "%s%llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
  }
  return QString::fromLatin1(text);
}

QString Named(const record::Marker& marker) {
  return marker.text.empty()
             ? MarkerClock(marker.timeNs)
             : MarkerClock(marker.timeNs) + QLatin1Char(' ') + QString::fromStdString(marker.text);
}

}  // namespace

void FrmMain::BuildMarkers() {
  // The fitted time of the newest frame of any type: the moment a live mark takes.
  stream_.AddSink(record::FrameTypes::All(),
                  [this](const record::Frame& frame) { newestFrameNs_ = frame.timeNs; });
  connect(recordPanel, &RecordPanel::markClicked, this, &FrmMain::MarkNow);
  connect(recordPanel, &RecordPanel::saveMarkersClicked, this, [this] { SaveReplayMarkers(); });
  ShowMarkers();
}

void FrmMain::MarkersOfRecording() {
  recordMarkers_.clear();
  recordMarkersPath_ =
      recorder_->TimesPath().empty() ? std::string() : record::MarkersPathOf(recorder_->Path());
  // The line's clock now, against which the newest frame's fitted time tells its age.
  recordLineNs_ = lineNs_ + std::int64_t{static_cast<std::uint32_t>(clock_() - lineMs_)} * 1000000;
}

void FrmMain::MarkersOfReplay(const QString& capture) {
  if (capture.isEmpty()) {
    if (replayMarkersUnsaved_ > 0) {
      markMessage_ = QStringLiteral("The replay ended: %1 marker(s) not saved were dropped.")
                         .arg(replayMarkersUnsaved_);
    }
    replayMarkers_.clear();
    replayMarkersPath_.clear();
    replayMarkersUnsaved_ = 0;
    ShowMarkers();
    return;
  }
  replayMarkersPath_ = record::MarkersPathOf(args::ArgumentBytes(capture));
  replayMarkersUnsaved_ = 0;
  const record::MarkersRead read = record::ReadMarkersFile(replayMarkersPath_);
  replayMarkers_ = read.markers;
  if (!read.error.empty()) {
    markMessage_ = QStringLiteral("Markers not shown: %1.").arg(args::ArgumentText(read.error));
  } else if (read.found) {
    markMessage_ = QStringLiteral("%1 marker(s) in the capture.").arg(replayMarkers_.size());
  }
  ShowMarkers();
}

void FrmMain::MarkNow(const QString& text) {
  serial::ReplayPort* replay = port_->Replay();
  if (!replay && !port_->PortOpen()) {
    markMessage_ = QStringLiteral("Nothing to mark: no port or replay is open.");
    ShowMarkers();
    return;
  }
  const std::string words = text.trimmed().toStdString();
  QStringList done;
  if (recorder_) {
    // The recording's clock: its elapsed time less the newest frame's age on the line (a
    // replay's frames carry the capture's times, so there the moment is now).
    std::int64_t ageNs = 0;
    if (!replay && newestFrameNs_) {
      const std::int64_t lineNowNs =
          lineNs_ + std::int64_t{static_cast<std::uint32_t>(clock_() - lineMs_)} * 1000000;
      ageNs = std::max<std::int64_t>(0, lineNowNs - *newestFrameNs_);
    }
    const std::int64_t elapsedNs =
        std::int64_t{static_cast<std::uint32_t>(clock_() - recordStartMs_)} * 1000000;
    const record::Marker marker{std::max<std::int64_t>(0, elapsedNs - ageNs), words};
    recordMarkers_.push_back(marker);
    if (recordMarkersPath_.empty()) {
      done << QStringLiteral("Marked %1; a recording into a pipe or a device keeps no markers.")
                  .arg(Named(marker));
    } else if (std::string error; !record::WriteMarkersFile(recordMarkersPath_, recordMarkers_,
                                                            InputsInUse(), error)) {
      done << QStringLiteral("Marked %1, but not written: %2.")
                  .arg(Named(marker), args::ArgumentText(error));
    } else {
      done << QStringLiteral("Marked %1 in the recording.").arg(Named(marker));
    }
  }
  // To the live server's clients at the moment marked on the stream's clock.
  ServeMarker(replay ? replay->PlayedNs() : newestFrameNs_.value_or(0), words);
  // On the chart at the newest row.
  markerRows_.push_back(std::max(0, history_.sampleIndex - 1));
  if (replay) {
    const record::Marker marker{replay->PlayedNs(), words};
    replayMarkers_.push_back(marker);
    std::stable_sort(
        replayMarkers_.begin(), replayMarkers_.end(),
        [](const record::Marker& a, const record::Marker& b) { return a.timeNs < b.timeNs; });
    ++replayMarkersUnsaved_;
    // On the chart already: the rows that follow do not put it there again.
    if (!markedUpToNs_ || *markedUpToNs_ < marker.timeNs) markedUpToNs_ = marker.timeNs;
    done << QStringLiteral("Marked %1 in the replay: Save markers keeps it beside the capture.")
                .arg(Named(marker));
  }
  if (done.isEmpty()) {
    done << QStringLiteral(
        "Not kept: markers are kept with a recording (Record) or a replayed "
        "capture.");
  }
  markMessage_ = done.join(QLatin1Char(' '));
  ShowMarkers();
}

void FrmMain::MarkRows(std::optional<std::int64_t> timeNs) {
  // The ring went round, or the history started again: the rows marked are other rows now.
  if (history_.sampleIndex < markedUpToRow_) markerRows_.clear();
  markedUpToRow_ = history_.sampleIndex;
  const serial::ReplayPort* replay = port_->Replay();
  if (!replay || !timeNs) return;
  // After a jump (or at the start) only the markers of this read's last tick are due.
  const std::int64_t from = markedUpToNs_ ? *markedUpToNs_ : *timeNs - 100'000'000;
  for (const record::Marker& marker : replayMarkers_) {
    if (marker.timeNs > from && marker.timeNs <= *timeNs) {
      markerRows_.push_back(std::max(0, history_.sampleIndex - 1));
    }
  }
  markedUpToNs_ = timeNs;
}

bool FrmMain::SaveReplayMarkers() {
  if (replayMarkersPath_.empty()) return false;
  std::string error;
  // The markers file is read only when a replay starts: it is no input in use.
  if (!record::WriteMarkersFile(replayMarkersPath_, replayMarkers_, InputsInUse(), error)) {
    markMessage_ = QStringLiteral("Markers not saved: %1.").arg(args::ArgumentText(error));
    ShowMarkers();
    return false;
  }
  markMessage_ = QStringLiteral("%1 marker(s) saved in %2.")
                     .arg(replayMarkers_.size())
                     .arg(args::ArgumentText(replayMarkersPath_));
  replayMarkersUnsaved_ = 0;
  ShowMarkers();
  return true;
}

void FrmMain::ShowMarkers() {
  MarkersView view;
  const serial::ReplayPort* replay = port_->Replay();
  view.canMark = replay != nullptr || port_->PortOpen();
  view.message = markMessage_;
  view.unsaved = replayMarkersUnsaved_;
  if (replay && replay->HasTimes() && replay->DurationNs() > 0) {
    for (const record::Marker& marker : replayMarkers_) {
      view.ticks.emplace_back(
          static_cast<double>(marker.timeNs) / static_cast<double>(replay->DurationNs()),
          Named(marker));
    }
  }
  recordPanel->ShowMarkers(view);
}

}  // namespace tolvane::app
