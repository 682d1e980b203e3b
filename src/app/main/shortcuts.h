// The main window's keyboard shortcuts, each a key for a control that is there already.
#pragma once

namespace tolvane::app {

class FrmMain;

/// Ctrl+Q closes the window (and so ends the viewer); Ctrl+O is toolbar button 1 (replay a
/// capture), Ctrl+S button 2 (export the chart's data), Ctrl+R the Record / Stop button and
/// Ctrl+K the Console menu item, and M marks the moment (`FrmMain::MarkNow`, with the text of the
/// Console's marker field): each from the main window or the Console, unless a text field takes
/// the key (in a text field M is a letter). Space pauses and resumes a replay, in the main window
/// only (in the Console it types a blank or presses the focused button) and only while a replay is
/// in place (the tick turns it on and off; otherwise it is the focused control's). The keys show in
/// those controls' tool tips. Made once, after the window's controls; the shortcuts are children of
/// the window.
void InstallShortcuts(FrmMain& window);

}  // namespace tolvane::app
