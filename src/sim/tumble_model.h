// A module tumbled by hand for a magnetometer calibration: turned through every direction, or
// only tilted a little (one cap of the sphere), or spun flat on a table, in a field of chosen
// strength seen through a chosen hard-iron offset and soft-iron matrix.
#pragma once

#include <cstdint>

#include "sim/frame_encoder.h"
#include "sim/motion_model.h"

namespace tolvane::sim {

/// How the module is turned.
enum class TumbleMode {
  All,   ///< through every direction: rolled over and over, pitched, turned
  Cap,   ///< turned about the vertical, tilted at most 25 degrees: one cap of the sphere
  Flat,  ///< spun flat on a table: level, turning about the vertical
};

/// The field and the module's magnetic distortion. The magnetometer reads
/// softIron * (field in the body frame) + hardIron + noise, rounded to counts (1/660 gauss).
struct TumbleSetting {
  TumbleMode mode = TumbleMode::All;
  double fieldGauss = 0.5;
  double inclinationDeg = 60.0;  ///< the field dips below the horizon by this
  double hardIronGauss[3] = {0.0, 0.0, 0.0};
  double softIron[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  ///< symmetric
  double noiseGauss = 0.003;                                  ///< standard deviation per axis
};

/// Readings as a pure function of time, like `MotionModel`, whose air values (temperature,
/// pressure, altitude) it keeps; angles, rates, accelerations and field follow the tumble.
class TumbleModel {
 public:
  // `All`: the field's direction in the body frame runs a spiral over the sphere, from the
  // body's +Z to -Z and back once a sweep, turning about Z once a turn; a sweep reaches every
  // region of the sphere twice.
  static constexpr double kSweepPeriodS = 60.0;
  static constexpr double kTurnPeriodS = 2.3;
  static constexpr double kCapTiltDeg = 25.0;
  static constexpr double kSpinPeriodS = 10.0;  ///< one turn about the vertical (Cap, Flat)

  explicit TumbleModel(TumbleSetting setting, std::uint64_t seed = 1)
      : setting_(setting), base_(seed) {}

  const TumbleSetting& setting() const { return setting_; }

  /// The noise-free state at `seconds`; `mag` is the field as the module reads it (distorted).
  MotionTruth Truth(double seconds) const;
  /// The truth with the magnetometer's noise, rounded to raw units.
  RawReading Reading(double seconds) const;

 private:
  TumbleSetting setting_;
  MotionModel base_;
};

}  // namespace tolvane::sim
