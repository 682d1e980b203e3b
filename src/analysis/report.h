// The analysis as text: term lines with their units, JSON, curves as CSV and imu.yaml.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace tolvane::analysis {

/// One row of the terms table: what, and its value with units (several units joined by " = ").
struct TermLine {
  std::string name;
  std::string value;
};

/// The statistics and noise terms of one axis as the window's table shows them: the
/// statistics in the readouts' unit, the mean and RMS to the digits the mean's standard error
/// allows; the fitted terms with their uncertainties (or their bound and kind, and the record
/// that would show them), for gyro N in °/s/√Hz, °/√h and rad/s/√Hz, B in °/s and °/h, K in
/// °/s/√s and °/h/√h; for acc N in g/√Hz, m/s²/√Hz and m/s/√h, B in g, mg and µg, K in g/√s and
/// m/s³/√Hz; the readouts' unit for the others; the fit's points and χ²; the one-sided band
/// density beside N's scale (÷ √2).
std::vector<TermLine> TermLines(const SeriesAnalysis& analysis, int axis);

/// The key of a series in the JSON's "groups": the quantity's name, with "_combined" for a
/// Combined frames' series where the stream carries the quantity in its own frames as well.
std::string GroupKey(const SeriesAnalysis& analysis, bool alsoSingle);

/// One JSON object: rate_hz and rate_source (of the first group), groups (each with source,
/// unit, rate_hz, rate_source — "times", "live", "given" or "counts", with
/// rate_counted_against naming the group whose given rate the counts were taken against —
/// samples, note where the analysis is not whole, segments [{start_s, end_s, samples,
/// rate_hz}], gaps [{start_s, length_s}], adev_note where the Allan deviation is not pooled over
/// every segment, and x, y, z: mean, std, min, max, rms, white_noise_density, bias_instability,
/// bias_tau_s, random_walk (read from the curve's slopes), noise_density_asd, adev as
/// [tau_s, deviation, error], then terms — white_noise_density, bias_instability, random_walk,
/// and quantisation and rate_ramp where the model has them, each {value, uncertainty, kind,
/// method} with more_record_s and advice where not reached — and fit {points, chi2_per_dof,
/// caveat where the model does not fit}). Numbers in the readouts' units; null for what is not
/// there.
std::string AnalysisJson(const std::vector<SeriesAnalysis>& analyses);

/// CSV of the curves: group,source,axis,curve,x,y,error,terms,x_unit,y_unit; curve "adev" (x τ
/// in s) or "asd" (x frequency in Hz, y one-sided ASD in unit/√Hz), each row with its units.
std::string CurvesCsv(const std::vector<SeriesAnalysis>& analyses);

/// imu.yaml for a camera–IMU calibration toolbox from a gyro and an acc analysis (either may be
/// null): noise densities and random walks in SI units, the worst axis of each as read from the
/// curve with a comment naming that axis and its kind, and the rate; then noise_model with each
/// axis' fitted terms {value, uncertainty, kind} in SI units.
std::string ImuYaml(const SeriesAnalysis* gyro, const SeriesAnalysis* acc);

/// A length of time as text: "12.5 s", "8.3 min", "14.6 h".
std::string FormatDuration(double seconds);

/// A value with its one-sigma uncertainty, the uncertainty to two significant digits and the
/// value to the same place: "0.010160 ± 0.000073", "1.7733e-4 ± 0.0013e-4" beyond 10⁻³ … 10⁵ (the
/// leading number is the value, for a reader that takes it alone);
/// the value as `FormatNumber` gives it where the uncertainty is not positive.
std::string FormatWithUncertainty(double value, double uncertainty);

/// A value to the place of the first digit of `spread` (for a mean, its standard error):
/// "1.000070" for 1.0000703 ± 0.000002; as `FormatNumber` where the spread is not positive.
std::string FormatToSpread(double value, double spread);

/// "record at least 3 h 10 min longer" for 11 400 s (rounded up to whole minutes, or seconds
/// under a minute).
std::string RecordAdvice(double moreS);

/// A number as text with `digits` significant digits (as "%.*g" in the C locale, whatever the
/// process's locale); "—" for NaN or infinity.
std::string FormatNumber(double value, int digits = 4);

}  // namespace tolvane::analysis
