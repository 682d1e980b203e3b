// tolvane-decode's noise analysis of a capture: --analyse with its options.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>
#include <string>
#include <vector>

#include "analysis/capture_series.h"

namespace tolvane::decodetool {

/// The analysis options, added to tolvane-decode's parser and run from it.
class AnalyseCommand {
 public:
  AnalyseCommand();
  void AddTo(QCommandLineParser& parser) const;
  /// Whether --analyse was given.
  bool Requested(const QCommandLineParser& parser) const;
  /// Exits 2 with one line on standard error where an analysis option is given without
  /// --analyse (--rate also goes with --mcap: `forMcap`).
  void CheckUnused(const QCommandLineParser& parser, bool forMcap = false) const;
  /// The rates given with --rate (see `analysis::ParseRates`), none where it is not given; bad
  /// text: one line on standard error, exit 2.
  std::optional<std::vector<analysis::GivenRate>> GivenRates(
      const QCommandLineParser& parser) const;
  /// Analyses `capture` and writes the JSON (or with --csv the curves) to standard output;
  /// returns the exit code. Bad input: one line on standard error, exit 2; a capture that
  /// cannot be read or holds nothing to analyse: one line, exit 1.
  int Run(const QCommandLineParser& parser, const std::string& capture) const;

 private:
  std::vector<QCommandLineOption> options_;
};

}  // namespace tolvane::decodetool
