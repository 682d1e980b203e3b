// The still module's noise processes and its stream.
#include "sim/still_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decode/frame_format.h"
#include "sim/frame_encoder.h"
#include "sim/motion_model.h"

namespace tolvane::sim {
namespace {

// Allan variance of a Gauss–Markov process of unit variance and correlation time tc.
double GaussMarkovAvar(double tau, double tc) {
  const double r = tau / tc;
  return 2.0 * tc / tau * (1.0 - (3.0 - 4.0 * std::exp(-r) + std::exp(-2.0 * r)) / (2.0 * r));
}

std::int16_t Raw(double value, double perUnit) {
  return static_cast<std::int16_t>(std::clamp(std::lround(value * perUnit), -32768L, 32767L));
}

}  // namespace

NoiseAxis::NoiseAxis(const SensorNoise& noise, double periodS, std::uint64_t seed) : rng_(seed) {
  white_ = noise.whiteDensity / std::sqrt(periodS);  // σ per sample = N √f
  walkStep_ = noise.randomWalk * std::sqrt(periodS);
  if (noise.biasInstability > 0 && noise.biasTauS > 0) {
    double tc[kFloorTerms];
    for (int k = 0; k < kFloorTerms; ++k) tc[k] = noise.biasTauS * std::pow(10.0, 0.5 * (k - 2));
    // Scale the terms so that their summed Allan deviation inside the floor (where one term
    // peaks, at about 1.9 of its correlation time) is 0.664 B.
    double avar = 0;
    for (int k = 0; k < kFloorTerms; ++k)
      avar += GaussMarkovAvar(1.89 * 10 * noise.biasTauS, tc[k]);
    const double sigma = 0.664 * noise.biasInstability / std::sqrt(avar);
    for (int k = 0; k < kFloorTerms; ++k) {
      decay_[k] = std::exp(-periodS / tc[k]);
      drive_[k] = sigma * std::sqrt(1.0 - decay_[k] * decay_[k]);
      bias_[k] = sigma * normal_(rng_);  // started in its steady state
    }
  }
}

double NoiseAxis::Next() {
  double value = white_ * normal_(rng_) + walk_;
  walk_ += walkStep_ * normal_(rng_);
  for (int k = 0; k < kFloorTerms; ++k) {
    value += bias_[k];
    if (drive_[k] > 0) bias_[k] = decay_[k] * bias_[k] + drive_[k] * normal_(rng_);
  }
  return value;
}

FrameMix StillStream::DefaultMix() {
  FrameMix mix = FrameMix::None();
  mix[decode::FrameType::Gyro] = 100;
  mix[decode::FrameType::Acc] = 100;
  mix[decode::FrameType::Angle] = 10;
  mix[decode::FrameType::Mag] = 10;
  return mix;
}

StillStream::StillStream(StillParameters parameters, FrameMix mix, std::uint64_t seed)
    : parameters_(parameters), mix_(mix), rng_(seed * 0x9E3779B97F4A7C15ULL + 1) {
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    const double period = mix_.perSecond[t] > 0 ? 1.0 / mix_.perSecond[t] : 1.0;
    auto axis = [&](int i) {
      const SensorNoise& n = i < 3 ? parameters_.gyro : parameters_.acc;
      return NoiseAxis(n, period, seed * 1000003ULL + t * 16 + static_cast<std::uint64_t>(i));
    };
    noise_.push_back({axis(0), axis(1), axis(2), axis(3), axis(4), axis(5)});
  }
}

RawReading StillStream::ReadingOf(std::size_t type) {
  auto& n = noise_[type];
  RawReading r;
  const double h = parameters_.headingDeg;
  // Only what the frame type carries draws noise, so each type's series is its own.
  const auto t = static_cast<decode::FrameType>(type);
  const bool gyro = t == decode::FrameType::Gyro || t == decode::FrameType::Combined;
  const bool acc = t == decode::FrameType::Acc || t == decode::FrameType::Combined;
  const bool angle = t == decode::FrameType::Angle || t == decode::FrameType::Combined;
  if (gyro)
    for (int a = 0; a < 3; ++a) r.gyro[a] = Raw(n[a].Next(), decode::kGyroRawPerDps);
  if (acc)
    for (int a = 0; a < 3; ++a)
      r.acc[a] = Raw((a == 2 ? 1.0 : 0.0) + n[3 + a].Next(), decode::kAccRawPerG);
  if (angle) {
    const double level[3] = {0.0, 0.0, h > 180 ? h - 360 : h};
    for (int a = 0; a < 3; ++a)
      r.angle[a] = Raw(level[a] + 0.02 * normal_(rng_), decode::kAngleRawPerDegree);
  }
  if (t == decode::FrameType::Mag) {
    const double inclination = MotionModel::kInclinationDeg * std::numbers::pi / 180;
    const double heading = h * std::numbers::pi / 180;
    const double horizontal = MotionModel::kFieldGauss * std::cos(inclination);
    const double field[3] = {horizontal * std::cos(heading), horizontal * std::sin(heading),
                             -MotionModel::kFieldGauss * std::sin(inclination)};
    for (int a = 0; a < 3; ++a)
      r.mag[a] = Raw(field[a] + 0.002 * normal_(rng_), decode::kMagRawPerGauss);
  }
  r.temperature = 250;
  r.pressure = static_cast<std::int32_t>(MotionModel::kSeaLevelPressurePa);
  return r;
}

std::size_t StillStream::AppendUntil(double untilSeconds, std::vector<std::uint8_t>& out) {
  std::size_t appended = 0;
  while (true) {
    std::size_t next = decode::kFrameTypeCount;
    double nextTime = untilSeconds;
    for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) {
      const double rate = mix_.perSecond[i];
      if (!(rate > 0.0)) continue;
      const double time = static_cast<double>(built_[i]) / rate;
      if (time < nextTime) {
        next = i;
        nextTime = time;
      }
    }
    if (next == decode::kFrameTypeCount) break;
    EncodeFrame(static_cast<decode::FrameType>(next), ReadingOf(next), out);
    ++built_[next];
    ++appended;
  }
  return appended;
}

}  // namespace tolvane::sim
