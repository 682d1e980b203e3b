// Shared helpers of the window tests: pixel probes and waiting for the event loop.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>

class QAbstractButton;
class QWidget;

namespace tolvane::test {

/// Runs the event loop until `done` holds or `timeoutMs` has passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000);

/// Pixels of `image` inside `area` whose colour is exactly `color`.
int CountColor(const QImage& image, const QRect& area, QColor color);

/// Pixels of `image` inside `area` whose red, green and blue each lie within `tolerance` of
/// `color`.
int CountNear(const QImage& image, const QRect& area, QColor color, int tolerance);

/// What the file dialog that a click on `button` opens proposes, and closes it: a save
/// dialog's whole path, an open dialog's folder. `name` is the dialog's object name under
/// `window`; a dialog run in a nested event loop (a static QFileDialog call) is read and closed
/// from inside it by a timer, and its proposal comes back as "nested: <path>".
QString ProposedFile(QWidget* window, QAbstractButton* button, const char* name);

}  // namespace tolvane::test
