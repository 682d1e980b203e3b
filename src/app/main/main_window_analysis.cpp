// frmmain's Analysis window: its menu item, and every frame of the line handed to it while it
// collects.
#include <QAction>
#include <QToolBar>

#include "app/analysis/analysis_window.h"
#include "app/main/main_window.h"
#include "app/shell/settings.h"
#include "app/shell/window_place.h"

namespace tolvane::app {

void FrmMain::BuildAnalysis() { connect(ana, &QAction::triggered, this, &FrmMain::ShowAnalysis); }

void FrmMain::ShowAnalysis() {
  if (!analysisWindow) {
    analysisWindow = new AnalysisWindow(this);
    analysisWindow->SetInputsInUse([this] { return InputsInUse(); });
    PlaceAndKeep(*analysisWindow, *this, Toolbar1, AnalysisWindow::kMinimumSize,
                 SettingsPlaceStore(settings_.get(), QStringLiteral("analysis")));
    // Every frame of the line while it collects, with its type clock's state.
    stream_.AddSink(record::FrameTypes::All(), [this](const record::Frame& frame) {
      if (analysisWindow->Collecting()) {
        analysisWindow->TakeFrame(frame, stream_.Clock(frame.type).State());
      }
    });
  }
  analysisWindow->show();
  analysisWindow->raise();
  analysisWindow->activateWindow();
}

}  // namespace tolvane::app
