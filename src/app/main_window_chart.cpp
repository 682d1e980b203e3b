// frmmain: the chart's controls, made once the toolbar, the drawing box, the panel and the
// decay lists exist.
#include "app/chart_controls.h"
#include "app/gl_view.h"
#include "app/main_window.h"
#include "app/readout_panel.h"

namespace tolvane::app {

void FrmMain::BuildChartControls() {
  chartControls_ =
      new ChartControls(Toolbar1, Picture6, Picture1, Listt, chartView_, dotsPerInch_, this);
}

}  // namespace tolvane::app
