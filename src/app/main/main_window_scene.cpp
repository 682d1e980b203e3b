// FrmMain's side of the frame: the window's state gathered into the scene input Picture6 draws.
#include <QCheckBox>
#include <QLabel>
#include <QVariant>

#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "app/record/record_replay_controller.h"
#include "chart/trace_selection.h"
#include "render/scene.h"

namespace tolvane::app {

namespace {

/// The decay factor held as text in the tag of a decay label.
int DecayFactorOf(const QLabel& label) {
  return chart::DecayFactorValue(label.property("tag").toString().trimmed().toStdString());
}

/// A colour as the design stores it, &H00BBGGRR.
std::int32_t BgrOf(const QColor& colour) {
  return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

}  // namespace

render::SceneInput FrmMain::CurrentSceneInput() const {
  render::SceneInput in;
  in.history = &history_;
  in.view = chartView_;
  for (int g = 0; g < ReadoutPanel::kGroups; ++g) {
    const auto group = static_cast<std::size_t>(g);
    in.decayFactor[group] = DecayFactorOf(*Picture1->Labd[group]);
    in.groupShown[group] = Picture1->ChkT[group]->isChecked();
    const std::array<const QCheckBox*, 3> axes = {Picture1->ChkX[group], Picture1->ChkY[group],
                                                  Picture1->ChkZ[group]};
    for (int a = 0; a < 3; ++a) {
      const auto axis = static_cast<std::size_t>(a);
      in.axisShown[group][axis] = axes[axis]->isChecked();
      in.axisColour[group][axis] = BgrOf(ReadoutPanel::AxisColor(g, a));
    }
  }
  in.headingText = readouts_.Grid2(1, 3);
  in.decimalSeparator = readouts_.decimalSeparator();
  in.markerRows = records_->MarkerRows();
  for (int a = 0; a < 3; ++a) in.imuCaptions[static_cast<std::size_t>(a)] = readouts_.Caption(0, a);
  // The surface's size and the projection's aspect are Picture6's own: it fills them in.
  return in;
}

}  // namespace tolvane::app
