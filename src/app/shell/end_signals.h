// Ending the viewer cleanly on SIGINT, SIGTERM and SIGHUP, as closing its window does.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tolvane::app {

/// Turns SIGINT, SIGTERM and SIGHUP into the `Received` signal on the thread that made this
/// object, through a self-pipe: the handler only writes the signal's number to the pipe, and the
/// event loop reads it. One per process; the handlers go back to the defaults when it goes.
class EndSignals : public QObject {
  Q_OBJECT

 public:
  explicit EndSignals(QObject* parent = nullptr);
  ~EndSignals() override;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  /// Whether the pipe and the handlers were set up.
  bool Ok() const { return notifier_ != nullptr; }

 signals:
  /// One of the signals arrived (its number).
  void Received(int signalNumber);

 private:
  void ReadPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tolvane::app
