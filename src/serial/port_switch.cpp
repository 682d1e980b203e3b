// The port the receive tick reads: the live port, or a replay in its place.
#include "serial/port_switch.h"

namespace tolvane::serial {

void PortSwitch::StartReplay(std::unique_ptr<ReplayPort> replay) {
  if (live_->PortOpen()) live_->Close();
  replay->SetSettings(live_->Settings());
  replay_ = std::move(replay);
}

void PortSwitch::SetPortName(const std::string& name) {
  EndReplay();
  live_->SetPortName(name);
}

bool PortSwitch::SetSettings(const std::string& settings) {
  if (!live_->SetSettings(settings)) return false;
  if (replay_) replay_->SetSettings(settings);
  return true;
}

}  // namespace tolvane::serial
