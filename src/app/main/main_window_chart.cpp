// frmmain: the chart's controls, made once the toolbar, the drawing box, the panel and the
// decay lists exist.
#include "app/main/chart_controls.h"
#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"

namespace tolvane::app {

void FrmMain::BuildChartControls() {
  chartControls_ =
      new ChartControls(Toolbar1, Picture6, Picture1, Listt, chartView_, dotsPerInch_, this);
}

}  // namespace tolvane::app
