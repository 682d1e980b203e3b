// frmmain's Mag calibration window: the menu item, and the receive path's Mag frames into it.
#include <QAction>

#include "app/magcal_window.h"
#include "app/main_window.h"
#include "serial/serial_link.h"

namespace tolvane::app {

void FrmMain::BuildMagCal() {
  mcal->setToolTip(
      tr("The magnetometer's readings, their coverage and a calibration you can "
         "check"));
  connect(mcal, &QAction::triggered, this, &FrmMain::ShowMagCal);
}

void FrmMain::ShowMagCal() {
  if (!magcal) {
    magcal = new MagCalWindow([this] { WriteCommand(serial::kCalibrateMagCommand); }, this);
    magcal->SetInputsInUse([this] { return InputsInUse(); });
    // Every Mag frame of every read, not only the one the readouts show.
    receiver_.SetMagSink(
        [this](std::int16_t x, std::int16_t y, std::int16_t z) { magcal->AddRaw(x, y, z); });
  }
  magcal->show();
  magcal->raise();
  magcal->activateWindow();
}

}  // namespace tolvane::app
