// The system's port list, read again off the user-interface thread, and the last list read.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/port_menu.h"

namespace tolvane::serial {

/// Keeps the last port list and reads it again on request. Listing the system's ports takes
/// several milliseconds (udev), too long for the 50 ms receive tick, so `Refresh` runs the list
/// function on a worker thread and hands the result back on the thread that owns this object,
/// through its event loop, as `Listed`. The worker owns nothing: it calls the list function and
/// gives its result by value.
class PortLister : public QObject {
  Q_OBJECT

 public:
  using ListPorts = std::function<std::vector<SystemPort>()>;

  /// `listPorts` must be safe to call from another thread. The first list is read at once, on
  /// the calling thread, so that `Last` holds the ports of start-up.
  explicit PortLister(ListPorts listPorts, QObject* parent = nullptr);
  /// Waits for a listing still running.
  ~PortLister() override;

  /// The list of the last listing that has come back.
  const std::vector<SystemPort>& Last() const { return last_; }
  /// Starts a listing in the background unless one is running; its result replaces `Last` and
  /// comes as `Listed` from the event loop.
  void Refresh();
  /// Whether a listing is running.
  bool Busy() const;

 signals:
  /// A listing came back; `changed` when its ports differ from those of the previous one.
  void Listed(bool changed);

 private:
  void Arrived(std::vector<SystemPort> ports);

  ListPorts listPorts_;
  std::vector<SystemPort> last_;
  std::thread worker_;
  mutable std::mutex mutex_;
  bool busy_ = false;
};

}  // namespace tolvane::serial
