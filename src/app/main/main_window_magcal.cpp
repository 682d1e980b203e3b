// frmmain's Mag calibration window: the menu item, and the receive path's Mag frames into it.
#include <QAction>
#include <QToolBar>

#include "app/magcal/magcal_window.h"
#include "app/main/main_window.h"
#include "app/shell/window_place.h"
#include "serial/serial_link.h"

namespace tolvane::app {
namespace {

/// The least a remembered place of the window may be (pixels); a smaller one is not restored.
constexpr QSize kMagCalLeastPlace{480, 320};

}  // namespace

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
    PlaceAndKeep(*magcal, *this, Toolbar1, kMagCalLeastPlace,
                 SettingsPlaceStore(settings_.get(), QStringLiteral("magcal")));
    // Every Mag frame of the line, not only the one the readouts show.
    stream_.AddSink({decode::FrameType::Mag}, [this](const record::Frame& frame) {
      const std::uint8_t* f = frame.bytes.data() + decode::kTripleOffset;
      magcal->AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
                     static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
                     static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])), frame.timeNs);
    });
  }
  magcal->show();
  magcal->raise();
  magcal->activateWindow();
}

}  // namespace tolvane::app
