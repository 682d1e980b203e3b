// One calibration run: readings into the point buffer and the coverage map, robust fits on
// demand, the figures and the verdict, and the result as JSON and as text.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "magcal/coverage.h"
#include "magcal/ellipsoid_fit.h"
#include "magcal/point_buffer.h"
#include "magcal/quality.h"

namespace tolvane::magcal {

/// Gauss to microtesla.
inline constexpr double kMicroteslaPerGauss = 100.0;

/// The latest fit with its figures.
struct MagResult {
  bool ok = false;                   ///< a calibration was made
  std::string error;                 ///< why not, when not ok
  std::size_t points = 0;            ///< kept points the fit used (those set aside not counted)
  std::size_t rejected = 0;          ///< kept points the robust fit set aside as wild readings
  std::uint64_t unconfirmed = 0;     ///< readings never kept: no neighbour confirmed them
  Calibration calibration;           ///< gauss
  Figures figures;                   ///< percent, the heading error in degrees
  bool good = false;                 ///< the verdict
  std::string reasons;               ///< the figures over their limits, when not good
  std::string advice;                ///< what to do about them, when not good
  std::array<bool, kJudged> over{};  ///< per `Judged` figure, as the verdict counts it
};

class MagSession {
 public:
  explicit MagSession(std::size_t capacity = PointBuffer::kDefaultCapacity,
                      double spacingGauss = PointBuffer::kDefaultSpacingGauss,
                      Limits limits = Limits())
      : buffer_(capacity, spacingGauss), verdict_(limits) {}

  /// Offers one reading (gauss) read at `timeS` (seconds; the count of readings offered
  /// before it when not given); true when the buffer kept a point. A kept point is mapped at
  /// once under the latest calibration (unless the fit would set it aside); before the first
  /// fit nothing is mapped.
  bool Add(const Eigen::Vector3d& readingGauss, double timeS);
  bool Add(const Eigen::Vector3d& readingGauss) {
    return Add(readingGauss, static_cast<double>(buffer_.offered()));
  }
  /// Offers one reading in the module's raw counts (`decode::kMagRawPerGauss` a gauss).
  bool AddRaw(std::int16_t x, std::int16_t y, std::int16_t z, double timeS);
  bool AddRaw(std::int16_t x, std::int16_t y, std::int16_t z) {
    return AddRaw(x, y, z, static_cast<double>(buffer_.offered()));
  }

  /// Fits the kept points robustly, assesses the fit over the points it did not set aside
  /// (coverage, the resampled heading error, the two halves by time) and judges it; the
  /// coverage map then shows the regions under the new calibration. A refused fit keeps the
  /// map and calibration as they were and says why in the result.
  const MagResult& Refit(FitModel model = FitModel::Auto);

  /// Forgets the points, the calibration and the verdict.
  void Clear();

  const PointBuffer& buffer() const { return buffer_; }
  const CoverageMap& coverage() const { return coverage_; }
  const MagResult& result() const { return result_; }
  /// The limits the verdict judges by (what a window shows beside the figures).
  const Limits& limits() const { return verdict_.limits(); }
  /// The calibration the map is drawn under, if any fit succeeded since the last Clear.
  const Calibration* calibration() const { return haveCalibration_ ? &calibration_ : nullptr; }
  /// Whether the latest fit sets `point` aside as a wild reading (never before a fit).
  bool Rejected(const Eigen::Vector3d& point) const;

 private:
  void Remap();
  void MapNew(std::size_t from);

  PointBuffer buffer_;
  CoverageMap coverage_;
  Verdict verdict_;
  Calibration calibration_;
  double rejectBeyond_ = 0.0;
  bool haveCalibration_ = false;
  std::uint64_t mergesSeen_ = 0;
  MagResult result_;
};

/// The result as one JSON object: points, rejected, unconfirmed, model, offset ([x, y, z] gauss),
/// offset_ut, matrix (rows), field (gauss), field_ut, gaps, variance, wobble, fit_error
/// (percent), heading_error_deg, halves_shift (percent, null when not checked),
/// field_changed, regions_filled (of 100), good, reasons, advice.
/// A refused fit gives points, error and good false.
std::string ResultJson(const MagResult& result);

/// The calibration as lines of text with their units: the model and points, the offset in
/// gauss and µT, the matrix, the field. What the window shows and the clipboard holds.
std::string CalibrationText(const MagResult& result);

/// The result as lines of text with their units, for the clipboard: the verdict, its
/// reasons and advice, CalibrationText and the figures.
std::string ResultText(const MagResult& result);

}  // namespace tolvane::magcal
