// One calibration run: readings into the point buffer and the coverage map, fits on demand,
// the figures and the verdict, and the result as JSON and as text.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "magcal/coverage.h"
#include "magcal/ellipsoid_fit.h"
#include "magcal/point_buffer.h"
#include "magcal/quality.h"

namespace tolvane::magcal {

/// Gauss to microtesla.
inline constexpr double kMicroteslaPerGauss = 100.0;

/// The latest fit with its figures.
struct MagResult {
  bool ok = false;          ///< a calibration was made
  std::string error;        ///< why not, when not ok
  std::size_t points = 0;   ///< kept points the fit used
  Calibration calibration;  ///< gauss
  Figures figures;          ///< percent
  bool good = false;        ///< the verdict
  std::string reasons;      ///< the figures over their limits, when not good
};

class MagSession {
 public:
  explicit MagSession(std::size_t capacity = PointBuffer::kDefaultCapacity,
                      double spacingGauss = PointBuffer::kDefaultSpacingGauss)
      : buffer_(capacity, spacingGauss) {}

  /// Offers one reading (gauss); true when the buffer kept it. A kept point is mapped at once
  /// under the latest calibration; before the first fit nothing is mapped.
  bool Add(const Eigen::Vector3d& readingGauss);
  /// Offers one reading in the module's raw counts (1/660 gauss).
  bool AddRaw(std::int16_t x, std::int16_t y, std::int16_t z);

  /// Offers the reading of every intact Mag frame in `bytes`, a piece of a captured stream.
  /// Returns how many bytes were scanned to the end: a frame cut by the end of `bytes` starts
  /// there, so the next piece should begin with those bytes again. `frames` counts the Mag
  /// frames found.
  std::size_t AddMagFrames(std::span<const std::uint8_t> bytes, std::uint64_t& frames);

  /// Fits the kept points, assesses the fit and judges it; the coverage map then shows the
  /// regions under the new calibration. A refused fit keeps the map and calibration as they
  /// were and says why in the result.
  const MagResult& Refit(FitModel model = FitModel::Auto);

  /// Forgets the points, the calibration and the verdict.
  void Clear();

  const PointBuffer& buffer() const { return buffer_; }
  const CoverageMap& coverage() const { return coverage_; }
  const MagResult& result() const { return result_; }
  /// The calibration the map is drawn under, if any fit succeeded since the last Clear.
  const Calibration* calibration() const { return haveCalibration_ ? &calibration_ : nullptr; }

 private:
  void Remap();

  PointBuffer buffer_;
  CoverageMap coverage_;
  Verdict verdict_;
  Calibration calibration_;
  bool haveCalibration_ = false;
  std::uint64_t mergesSeen_ = 0;
  MagResult result_;
};

/// The result as one JSON object: points, model, offset ([x, y, z] gauss), offset_ut, matrix
/// (rows), field (gauss), field_ut, gaps, variance, wobble, fit_error (percent),
/// regions_filled (of 100), good, reasons.
/// A refused fit gives points, error and good false.
std::string ResultJson(const MagResult& result);

/// The result as lines of text with their units, for the clipboard.
std::string ResultText(const MagResult& result);

}  // namespace tolvane::magcal
