// The benchmarks' stream of a module's line: every type at rates a module is commonly set to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/motion_model.h"
#include "sim/stream_builder.h"

namespace tolvane::bench {

/// `size` bytes of every frame type at rates a module is commonly set to (the combined frame at
/// 50 Hz; angles, rates and accelerations at 100 Hz; the field at 50 Hz; pressure and altitude
/// at 10 Hz), the frames' unused bytes varying.
inline std::vector<std::uint8_t> RealisticStream(std::size_t size) {
  sim::FrameMix mix = sim::FrameMix::None();
  using decode::FrameType;
  mix[FrameType::Combined] = 50;
  mix[FrameType::Angle] = 100;
  mix[FrameType::Gyro] = 100;
  mix[FrameType::Acc] = 100;
  mix[FrameType::Mag] = 50;
  mix[FrameType::PressTemp] = 10;
  mix[FrameType::Alt] = 10;
  sim::StreamOptions options;
  options.varyFiller = true;
  sim::StreamBuilder builder(sim::MotionModel(), mix, options);
  std::vector<std::uint8_t> out;
  out.reserve(size + 64);
  double t = 0;
  while (out.size() < size) builder.AppendUntil(t += 10.0, out);
  out.resize(size);
  return out;
}

}  // namespace tolvane::bench
