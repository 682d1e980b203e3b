// The software renderer's thread count: chosen before the GL driver loads.
#pragma once

#include <QString>

namespace tolvane::app {

/// Rasteriser threads llvmpipe is given when the user has not chosen: 0, the drawing thread
/// rasterises itself. The frames are small (about 1000 x 450 pixels, at most a maximised screen)
/// and a worker's hand-over costs more than it saves: a clear alone takes about 2 ms with the
/// default threads against 0.3 ms without.
inline constexpr int kSoftwareGLThreads = 0;

/// Sets LP_NUM_THREADS to kSoftwareGLThreads unless the user set it. Only llvmpipe reads it, and
/// only when its screen is made, so this must run before the first GL use (before QApplication,
/// whose platform plugin opens the GL display). Returns whether it set the variable.
bool ChooseSoftwareGLThreads();

/// After the first context, when ChooseSoftwareGLThreads set the variable: unless `renderer`
/// (the GL_RENDERER string) is llvmpipe, takes it out of the environment again, so that on any
/// other driver the viewer's environment is the user's own.
void KeepSoftwareGLThreadsFor(const QString& renderer);

/// Makes (and ends) a context of the drawing box's format on the calling thread, any thread:
/// the GL driver is loaded then, and later contexts on the window's thread find it loaded.
void LoadGLDriver();

}  // namespace tolvane::app
