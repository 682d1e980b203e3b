// Top-level windows on X11 in the screen's default colormap.
#pragma once

namespace tolvane::app {

/// On X11, gives every top-level window of the application with the screen's own visual the
/// screen's default colormap when its native window is made, before it is first shown: the main
/// window, the other windows, dialogs, menus and tool tips alike.
///
/// The toolkit makes windows of the screen's visual with one colormap of its own, the same for
/// all of them and never installed. A screenshot of the screen (xwd -root, ImageMagick's import)
/// reads each window through its colormap, and there a window that lies wholly inside another
/// window of that same colormap comes out black whatever it draws, for as long as it lies there:
/// the Mag calibration window opened or raised over the Analysis window, the Console or the
/// About window likewise, with a window manager or without. In the default colormap every window
/// comes out as it draws itself; with the screen's visual the colormap changes no colour.
///
/// Windows of other visuals (translucent ones, the GL surface's) and child windows keep their
/// own. Does nothing on other platforms; once installed, further calls change nothing. Call it
/// after the application object exists, before the windows are made.
void UseDefaultColormapForWindows();

}  // namespace tolvane::app
