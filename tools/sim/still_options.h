// tolvane-sim's still-module options: --still and the noise of its sensors.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>
#include <vector>

#include "sim/still_model.h"

namespace tolvane::simtool {

struct Options;

/// The options of the still module, added to a parser and read back from it.
class StillOptions {
 public:
  StillOptions();
  void AddTo(QCommandLineParser& parser) const;
  /// Sets `options.still` (and its default mix when --mix is not given). Exits 2 with one line
  /// on standard error on a bad value, or on a noise option without --still.
  void Read(const QCommandLineParser& parser, Options& options) const;

 private:
  std::vector<QCommandLineOption> options_;
};

/// Writes the still module's whole capture of `options.duration` seconds to standard output at
/// once, without pacing; returns the exit code (1 on a write error, said on standard error).
int WriteStillCapture(const Options& options);

}  // namespace tolvane::simtool
