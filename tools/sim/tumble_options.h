// tolvane-sim's options of the tumbling module: the motion, the field and the distortion.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>
#include <string>

#include "sim/stream_builder.h"
#include "sim/tumble_model.h"

namespace tolvane::simtool {

/// The options --tumble, --field, --hard-iron, --soft-iron and --mag-noise.
class TumbleOptions {
 public:
  TumbleOptions();
  void AddTo(QCommandLineParser& parser) const;
  /// Whether any of them was given.
  bool AnySet(const QCommandLineParser& parser) const;
  /// The setting asked for, nothing without --tumble; on bad input nothing and `error` set to
  /// one line.
  std::optional<sim::TumbleSetting> Read(const QCommandLineParser& parser,
                                         std::string& error) const;

 private:
  QCommandLineOption tumble_, field_, hardIron_, softIron_, magNoise_;
};

/// Builds the stream over [0, seconds) and writes it to standard output as fast as it goes.
/// Returns the exit code: 0, or 1 after one line on standard error when a write fails.
int WriteAtOnce(sim::StreamBuilder& builder, double seconds);

}  // namespace tolvane::simtool
