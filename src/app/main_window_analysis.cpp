// frmmain's Analysis window: its menu item, and every read handed to it while it collects.
#include <QAction>

#include "app/analysis_window.h"
#include "app/main_window.h"

namespace tolvane::app {

void FrmMain::BuildAnalysis() { connect(ana, &QAction::triggered, this, &FrmMain::ShowAnalysis); }

void FrmMain::ShowAnalysis() {
  if (!analysisWindow) {
    analysisWindow = new AnalysisWindow(this);
    analysisWindow->SetInputsInUse([this] { return InputsInUse(); });
  }
  analysisWindow->show();
  analysisWindow->raise();
  analysisWindow->activateWindow();
}

void FrmMain::AnalysisBytes(const std::vector<std::uint8_t>& bytes) {
  if (analysisWindow && analysisWindow->Collecting()) analysisWindow->TakeBytes(bytes, clock_());
}

}  // namespace tolvane::app
