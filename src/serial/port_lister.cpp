// The port list read on a worker thread, handed back through the owner's event loop.
#include "serial/port_lister.h"

#include <QMetaObject>
#include <utility>

namespace tolvane::serial {
namespace {

bool SamePorts(const std::vector<SystemPort>& a, const std::vector<SystemPort>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].description != b[i].description ||
        a[i].location != b[i].location || a[i].serialNumber != b[i].serialNumber) {
      return false;
    }
  }
  return true;
}

}  // namespace

PortLister::PortLister(ListPorts listPorts, QObject* parent)
    : QObject(parent), listPorts_(std::move(listPorts)) {
  if (listPorts_) last_ = listPorts_();
}

PortLister::~PortLister() {
  if (worker_.joinable()) worker_.join();
}

bool PortLister::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void PortLister::Refresh() {
  if (!listPorts_) return;
  {
    std::lock_guard lock(mutex_);
    if (busy_) return;
    busy_ = true;
  }
  if (worker_.joinable()) worker_.join();  // the previous one has finished its work
  worker_ = std::thread([this] {
    std::vector<SystemPort> ports;
    try {
      ports = listPorts_();
    } catch (...) {
      ports = last_;  // read only here while busy_: the owner's thread does not write it now
    }
    // Queued to the owner's thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(
        this, [this, ports = std::move(ports)]() mutable { Arrived(std::move(ports)); },
        Qt::QueuedConnection);
  });
}

void PortLister::Arrived(std::vector<SystemPort> ports) {
  const bool changed = !SamePorts(ports, last_);
  last_ = std::move(ports);
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  emit Listed(changed);
}

}  // namespace tolvane::serial
