// The readouts' units: how a raw value of the sample history becomes the number a readout
// shows (degrees, degrees per second, g, gauss).
#pragma once

#include "decode/frame_format.h"
#include "decode/sample_history.h"

namespace tolvane::decode {

/// Raw counts per shown unit of each group, indexed by `SampleGroup`: 0.01 degree,
/// 1/16.4 degree per second, 1/4096 g, 1/660 gauss.
inline constexpr double kGroupRawPerUnit[kGroupCount] = {kAngleRawPerDegree, kGyroRawPerDps,
                                                         kAccRawPerG, kMagRawPerGauss};

/// The number the readouts show for the raw value `raw` of axis `axis` (0 X, 1 Y, 2 Z) of
/// `group`: the raw value over its counts per unit; the IMU's Z, the heading, in 0 .. 360.
constexpr double ReadoutValue(SampleGroup group, int axis, double raw) {
  const double value = raw / kGroupRawPerUnit[static_cast<int>(group)];
  return group == SampleGroup::Imu && axis == 2 && raw < 0 ? value + 360.0 : value;
}

}  // namespace tolvane::decode
