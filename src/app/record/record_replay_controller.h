// The recording and replay controller: the state and rules of recording the line, replaying a
// capture in place of the live port and marking moments in either, on an injected clock.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/record/record_views.h"
#include "record/capture_writer.h"
#include "record/markers.h"
#include "record/output_file.h"

namespace tolvane::serial {
class PortSwitch;
class ReplayPort;
}  // namespace tolvane::serial

namespace tolvane::app {

/// The line rate in bits per second of line settings such as "115200,n,8,1"; 0 when they name
/// none.
std::uint32_t LineRateOf(const std::string& settings);
/// The line settings of the BaudRate menu's rate `index` in `serial::kBaudRates`
/// ("115200,n,8,1"); "" past the menu's end.
std::string RateSettings(std::size_t index);
/// The part `n` of a recording that started as `path`: "x.bin" for 1, then "x-2.bin",
/// "x-3.bin"... (the number before the last dot of the file's name, or at its end).
QString NumberedPath(const QString& path, int n);

/// What the controller works over. Every function must be given.
struct RecordReplayLinks {
  /// The port the receive tick reads: the live port, or a replay in its place. Not owned; it
  /// must outlive the controller.
  serial::PortSwitch* port = nullptr;
  /// The tick's millisecond counter, wrapping at 2^32; it times recordings and paces replays.
  std::function<std::uint32_t()> clock;
  /// The files other parts of the viewer read now (the analysed capture, the magnetometer's,
  /// MCAP exports' captures), which no recording or markers file may replace.
  std::function<std::vector<record::InputFile>()> otherInputs;
  /// The next read does not continue the last one (a replay's start, end or jump): the
  /// receiver and the frame stream drop what they keep of a cut frame.
  std::function<void()> dropKeptBytes;
  /// A replay's file opened and is about to take the live port's place: the live port closes
  /// and is no longer looked for.
  std::function<void()> leaveLivePort;
  /// The line's clock now, in ns, on which the frame stream's fitted times run (a live mark's
  /// moment is the newest frame's time, its age told against this).
  std::function<std::int64_t()> lineNowNs;
};

/// Owns the recording (its writer, file names, parts, elapsed time and message), the replay's
/// rules (start, end, pause, speed, jumps, the end of its file) and the markers of both, and
/// gives what the controls show as plain views. A thin Qt shell (the main window) calls it from
/// the tick and the controls' signals and shows the views; nothing here waits or runs a timer.
///
/// Texts are for the user, one line each. A recording's message says why it ended or did not
/// start; the replay's says why it stopped; the markers' what the last mark or save did.
class RecordReplayController {
 public:
  using Create = record::CaptureWriter::Create;

  explicit RecordReplayController(RecordReplayLinks links);
  ~RecordReplayController();
  RecordReplayController(const RecordReplayController&) = delete;
  RecordReplayController& operator=(const RecordReplayController&) = delete;

  // Recording.
  /// Records every byte handed to `Record` into `path` (and its times beside it), ending a
  /// recording in progress first. False, with the reason as the message, when the files cannot
  /// be made, when `path` holds bytes and `overwrite` is not given, or when it is a file being
  /// read or the open live port.
  bool StartRecording(const QString& path, bool overwrite = false);
  /// The Record button: a recording into `datedPath` in `folder` (made when missing), or the
  /// next free numbered name after it; a name in use is never replaced.
  bool RecordToNewFile(const QString& folder, const QString& datedPath);
  /// Ends the recording, if any: what is queued is written and the file closed. `why` is added
  /// to the message; a write error that came first is said instead.
  void StopRecording(const QString& why = {});
  /// Bytes read from the line, into the recording while there is one.
  void Record(const std::vector<std::uint8_t>& bytes);
  /// The live port went away / came back through the replug watch: the recording goes on and
  /// the message says when.
  void PortLost();
  void PortBack();
  /// The viewer ends: a last read of the port into the recording, which ends.
  void FinishAtEnd();
  bool Recording() const { return recorder_ != nullptr; }
  /// Why the last recording ended or did not start, or what it waits for; "" while none has.
  const QString& RecordMessage() const { return recordMessage_; }
  /// The recording's elapsed time (as of the last `Follow` or its end), in ms.
  std::int64_t RecordElapsedMs() const { return recordElapsedMs_; }
  /// The capture in view for an export: the one replayed, else the last recording once it has
  /// ended; "" otherwise.
  QString CaptureInView() const;

  /// Once per tick: the recording's time, its pipe's wait, the end of the replay's file. True
  /// when a write error ended the recording just now (the message says why).
  bool Follow();

  // Replay.
  /// Plays `path` in place of the live port (which `leaveLivePort` closes), ending a replay in
  /// place; "" when it started, else "Cannot replay PATH: reason" with the live port left as
  /// it was.
  QString StartReplay(const QString& path);
  /// Ends the replay, if any; false when there was none. Markers added and not saved are
  /// dropped, and said.
  bool EndReplay();
  /// A replay in place takes the BaudRate menu's rate `index`; true when it did (the live port
  /// is left alone), false without a replay or for an index past the menu.
  bool ChooseReplayRate(std::size_t index);
  void PauseReplay(bool pause);
  /// A replay is in place and paused: the line is held, not changed.
  bool ReplayPaused() const;
  /// 1, 4, 16, or 0 for as fast as the tick allows; kept for the next replay too.
  void SetReplaySpeed(int speed);
  /// Jumps to `share` (0 to 1, clamped) of the replay's length in time (with times) or of its
  /// file; the kept bytes are dropped, and a recording goes on in its next part's file
  /// (NAME-2.bin, -3 ...), or ends when it goes into a pipe or a device.
  void SeekReplay(double share);
  /// The files being read, which no output may replace: both names of the capture being
  /// replayed, then `otherInputs`.
  std::vector<record::InputFile> InputsInUse() const;

  // Markers.
  /// The fitted time of the line's newest frame (the moment a live mark takes).
  void NoteFrame(std::int64_t timeNs) { newestFrameNs_ = timeNs; }
  /// The line's frame stream started afresh: no newest frame, and a replay's markers are put
  /// on the chart from the next read on.
  void LineRestarted();
  /// Marks the current moment with `text`: while recording, in the recording's markers file at
  /// once; while replaying, among the replayed capture's markers, kept beside it only by
  /// `SaveReplayMarkers`; on the chart at the history's newest row (`sampleIndex` - 1).
  void MarkNow(const QString& text, std::int32_t sampleIndex);
  /// New history rows up to `sampleIndex`, the newest ended by a read at `timeNs` (a
  /// replay's, where known): the replay's markers up to it are put on the chart at the newest
  /// row. A history that went round or started again drops the rows marked.
  void MarkRows(std::int32_t sampleIndex, std::optional<std::int64_t> timeNs);
  /// Writes the replayed capture's markers beside it (NAME.markers); false with the reason.
  bool SaveReplayMarkers();
  const std::vector<record::Marker>& ReplayMarkers() const { return replayMarkers_; }
  /// History rows that hold a marker.
  const std::vector<std::int32_t>& MarkerRows() const { return markerRows_; }

  // What the controls show.
  RecordingView RecordingState() const;
  ReplayView ReplayState() const;
  MarkersView MarkersState() const;

 private:
  /// Starts a recording into `path`, made as `create` says, unless it is a file being read;
  /// false with the reason as the message.
  bool OpenRecording(const QString& path, Create create);
  /// The replay jumps: a recording of it goes on in the next part's file. Nothing while no
  /// recording holds bytes.
  void SplitRecordingAtJump();
  /// A replay began (its markers are read) or ended (unsaved ones are dropped, and said).
  void MarkersOfReplay(const QString& capture);
  /// A recording's files were made: its markers start empty.
  void MarkersOfRecording();
  std::uint32_t SinceStartMs() const;

  RecordReplayLinks links_;

  std::unique_ptr<record::CaptureWriter> recorder_;
  QString recordFile_;
  QString recordBase_;  ///< the name a recording started with: its parts are numbered after it
  int recordPart_ = 1;  ///< the part being written, 1 for the first file
  std::uint64_t recordBytes_ = 0;  ///< the file's size when the last recording ended
  std::uint32_t recordStartMs_ = 0;
  std::int64_t recordElapsedMs_ = 0;
  QString recordMessage_;
  std::optional<std::uint32_t> recordGapStartMs_;  ///< the port went away while recording
  bool recordWaitShown_ = false;                   ///< the pipe's "waiting" note is shown
  /// Why the last recording's files could not be made.
  record::CaptureWriter::OpenFailure lastOpenFailure_ = record::CaptureWriter::OpenFailure::None;

  int replaySpeed_ = 1;
  QString replayMessage_;
  bool replayEndShown_ = false;

  std::vector<record::Marker> recordMarkers_;
  std::string recordMarkersPath_;  ///< "" for a recording without a times file
  std::vector<record::Marker> replayMarkers_;
  std::string replayMarkersPath_;
  std::size_t replayMarkersUnsaved_ = 0;
  std::optional<std::int64_t> newestFrameNs_;  ///< the fitted time of the line's newest frame
  std::vector<std::int32_t> markerRows_;       ///< history rows that hold a marker
  std::int32_t markedUpToRow_ = 0;             ///< sampleIndex when `MarkRows` last ran
  std::optional<std::int64_t> markedUpToNs_;   ///< the replay's time it put markers up to
  QString markMessage_;
};

}  // namespace tolvane::app
