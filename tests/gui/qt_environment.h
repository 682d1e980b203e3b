// Shared helpers of the window tests: pixel probes and waiting for the event loop.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>

namespace tolvane::test {

/// Runs the event loop until `done` holds or `timeoutMs` has passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000);

/// Pixels of `image` inside `area` whose colour is exactly `color`.
int CountColor(const QImage& image, const QRect& area, QColor color);

/// Pixels of `image` inside `area` whose red, green and blue each lie within `tolerance` of
/// `color`.
int CountNear(const QImage& image, const QRect& area, QColor color, int tolerance);

}  // namespace tolvane::test
