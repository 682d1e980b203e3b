// A module at rest and level, with the noise of its rate and acceleration sensors chosen:
// white noise, a bias instability floor and a bias random walk per axis.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/stream_builder.h"

namespace tolvane::sim {

/// The noise of one sensor, the same on each of its axes (each axis draws its own).
struct SensorNoise {
  double whiteDensity = 0.0;     ///< N: unit/√Hz (the Allan deviation at τ = 1 s)
  double biasInstability = 0.0;  ///< B: unit; the Allan floor lies at 0.664 B
  double biasTauS = 30.0;        ///< where the floor begins, seconds; flat for four decades on
  double randomWalk = 0.0;       ///< K: unit/√s; the bias walks by K √Δt a sample
};

/// The still module's sensors: rates in degrees per second, accelerations in g.
struct StillParameters {
  SensorNoise gyro{0.005, 0.003, 30.0, 2e-4};
  SensorNoise acc{1e-4, 5e-5, 30.0, 3e-6};
  double headingDeg = 30.0;  ///< where the module points; it is level
};

/// One noisy axis: white noise, a sum of Gauss–Markov biases whose correlation times lie
/// half a decade apart from `biasTauS` / 10 to 10⁴ `biasTauS` (together a flat Allan floor of
/// 0.664 B from about `biasTauS` over four decades, as a flicker bias gives), and a random
/// walk. Stepped once per sample of period `periodS`.
class NoiseAxis {
 public:
  NoiseAxis(const SensorNoise& noise, double periodS, std::uint64_t seed);
  /// The next sample's noise, in the sensor's unit.
  double Next();

  static constexpr int kFloorTerms = 11;

 private:
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double white_ = 0.0, walkStep_ = 0.0, walk_ = 0.0;
  std::array<double, kFloorTerms> decay_{}, drive_{}, bias_{};
};

/// Builds a still module's stream piece by piece, like `StreamBuilder`: the n-th frame of a
/// type sent at rate f lies at n / f seconds. Each frame type carries its own draws of the
/// noise. Gravity reads +1 g on Z; the angles are level at the heading, with 0.02 ° of white
/// noise; the field is the Earth's at the motion model's inclination with 2 mgauss of noise.
class StillStream {
 public:
  StillStream(StillParameters parameters, FrameMix mix, std::uint64_t seed);

  /// Appends every frame whose time lies before `untilSeconds`; returns the frames appended.
  std::size_t AppendUntil(double untilSeconds, std::vector<std::uint8_t>& out);

  /// The default mix of a still module: gyro and acc at 100 Hz, angle and mag at 10 Hz.
  static FrameMix DefaultMix();

 private:
  RawReading ReadingOf(std::size_t type);

  StillParameters parameters_;
  FrameMix mix_;
  std::array<std::uint64_t, decode::kFrameTypeCount> built_{};
  // Per frame type: gyro X, Y, Z, acc X, Y, Z noise; then white noise for angle and field.
  std::vector<std::array<NoiseAxis, 6>> noise_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace tolvane::sim
