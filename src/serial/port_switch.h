// The port the receive tick reads: the live serial port, or a replay in its place.
#pragma once

#include <memory>

#include "serial/replay_port.h"
#include "serial/serial_port.h"

namespace tolvane::serial {

/// Every operation goes to the replay while one is in place, else to the live port. Settings
/// go to both, so that a replay plays at the rate the BaudRate menu shows. Choosing a port by
/// name (`SetPortName`) ends a replay: the live port is in use again. Owns both ports.
class PortSwitch final : public SerialPort {
 public:
  explicit PortSwitch(std::unique_ptr<SerialPort> live) : live_(std::move(live)) {}

  SerialPort& Live() { return *live_; }
  /// The replay in place, or nullptr.
  ReplayPort* Replay() { return replay_.get(); }
  const ReplayPort* Replay() const { return replay_.get(); }

  /// Puts `replay` (opened or not) in place of the live port, which is closed first; the replay
  /// takes the live port's settings. A replay already in place is dropped.
  void StartReplay(std::unique_ptr<ReplayPort> replay);
  /// Closes and drops the replay; the live port, closed, is in use again.
  void EndReplay() { replay_.reset(); }

  bool PortOpen() const override { return Active().PortOpen(); }
  void Close() override { Active().Close(); }
  bool Open() override { return Active().Open(); }
  void SetPortName(const std::string& name) override;
  std::string PortName() const override { return Active().PortName(); }
  bool SetSettings(const std::string& settings) override;
  std::string Settings() const override { return live_->Settings(); }
  std::vector<std::uint8_t> ReadInput() override { return Active().ReadInput(); }
  bool WriteOutput(std::span<const std::uint8_t> bytes) override {
    return Active().WriteOutput(bytes);
  }
  std::string LastError() const override { return Active().LastError(); }
  std::optional<std::int32_t> LineSpeed() const override { return Active().LineSpeed(); }
  bool CallWhenInputArrives(std::function<void()> call) override {
    return Active().CallWhenInputArrives(std::move(call));
  }

 private:
  SerialPort& Active() const { return replay_ ? *replay_ : *live_; }

  std::unique_ptr<SerialPort> live_;
  std::unique_ptr<ReplayPort> replay_;
};

}  // namespace tolvane::serial
