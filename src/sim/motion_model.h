// A believable module at rest on a slowly turning table: attitude, rates, gravity, the Earth's
// field and the air, as readings in the module's raw units.
#pragma once

#include <cstdint>

#include "sim/frame_encoder.h"

namespace tolvane::sim {

/// The noise-free physical state at one moment, in physical units.
///
/// Axes: body X forward, Y left, Z up; the world frame is X north, Y west, Z up. The attitude
/// turns body vectors into world vectors as Rz(yaw) * Ry(pitch) * Rx(roll), so a positive roll
/// gives a positive Y acceleration and a positive pitch a negative X acceleration.
struct MotionTruth {
  double roll = 0.0;         ///< degrees, about X
  double pitch = 0.0;        ///< degrees, about Y
  double yaw = 0.0;          ///< degrees, about Z, in [-180, 180)
  double rate[3] = {};       ///< body angular rate about X, Y, Z, degrees per second
  double acc[3] = {};        ///< specific force in the body frame, g (reads +1 g on Z when level)
  double mag[3] = {};        ///< Earth's field in the body frame, gauss
  double temperature = 0.0;  ///< degrees Celsius
  double pressure = 0.0;     ///< pascal
  double altitude = 0.0;     ///< metres above the sea-level reference
};

/// Readings as a pure function of time: the same seed and time always give the same reading,
/// whatever was asked before.
class MotionModel {
 public:
  // The motion: yaw turns steadily, roll and pitch sway gently.
  static constexpr double kYawRateDps = 12.0;  ///< one full turn every 30 s
  static constexpr double kRollAmplitudeDeg = 15.0;
  static constexpr double kRollPeriodS = 9.0;
  static constexpr double kPitchAmplitudeDeg = 10.0;
  static constexpr double kPitchPeriodS = 13.0;

  // The surroundings.
  static constexpr double kFieldGauss = 0.5;       ///< Earth's field strength
  static constexpr double kInclinationDeg = 60.0;  ///< field dips below the horizon by this
  static constexpr double kSeaLevelPressurePa = 101325.0;
  static constexpr double kAltitudeSwingM = 2.0;  ///< slow lift and lower
  static constexpr double kAltitudePeriodS = 40.0;
  static constexpr double kTemperatureC = 25.0;

  /// `noiseScale` multiplies every noise amplitude; 0 gives noise-free (only rounded) readings.
  explicit MotionModel(std::uint64_t seed = 1, double noiseScale = 1.0)
      : seed_(seed), noiseScale_(noiseScale) {}

  std::uint64_t seed() const { return seed_; }
  double noiseScale() const { return noiseScale_; }

  /// The noise-free state at `seconds`.
  MotionTruth Truth(double seconds) const;

  /// The truth at `seconds` with noise, rounded to raw units and clamped to the field ranges.
  /// Angles stay in the module's ranges (yaw -18000..17999); the altitude matches the pressure.
  RawReading Reading(double seconds) const;

  /// Altitude in metres for a pressure in pascal (standard atmosphere), and its inverse.
  static double AltitudeForPressure(double pascal);
  static double PressureForAltitude(double metres);

 private:
  std::uint64_t seed_;
  double noiseScale_;
};

}  // namespace tolvane::sim
