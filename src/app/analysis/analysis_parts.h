// What the Analysis window's files share: the titles, durations and charts of its results.
#pragma once

#include <QChart>
#include <QString>

#include "analysis/analysis.h"

namespace tolvane::app {

/// A series' title: its quantity, and with `both` whether its frames are Combined or its own.
QString SeriesTitle(const analysis::SeriesAnalysis& a, bool both);
/// A duration as the window shows it: "1 h 02 min", "3 min 05 s" or "12.5 s".
QString Duration(double seconds);
/// A new chart of the window's look, titled `title`.
QChart* NewChart(const QString& title);

}  // namespace tolvane::app
