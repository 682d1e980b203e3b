// Builds the module's frames: the exact inverse of the receiver's decoding.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::sim {

/// Raw readings of the four sensor groups and the extra values, in the module's raw units.
struct RawReading {
  std::int16_t angle[3] = {0, 0, 0};  ///< 0.01 degree
  std::int16_t gyro[3] = {0, 0, 0};   ///< 1/16.4 degree per second
  std::int16_t acc[3] = {0, 0, 0};    ///< 1/4096 g
  std::int16_t mag[3] = {0, 0, 0};    ///< 1/660 gauss
  std::int16_t temperature = 0;       ///< 0.1 degree Celsius
  std::int32_t pressure = 0;          ///< pascal
  std::int32_t altitude = 0;          ///< 0.01 metre
};

/// Appends one frame of `type` carrying the matching values of `reading` to `out`. Bytes 1 and
/// 3, byte 23 of a Combined frame and bytes 9..10 of an Alt frame take `filler`.
void EncodeFrame(decode::FrameType type, const RawReading& reading, std::vector<std::uint8_t>& out,
                 std::uint8_t filler = 0);

/// One frame of `type` as a new vector.
std::vector<std::uint8_t> EncodeFrame(decode::FrameType type, const RawReading& reading,
                                      std::uint8_t filler = 0);

/// An Angle, Gyro, Acc or Mag frame with the three given fields (other types: as EncodeFrame
/// with those values in the type's group).
std::vector<std::uint8_t> EncodeTriple(decode::FrameType type, std::int16_t x, std::int16_t y,
                                       std::int16_t z);

}  // namespace tolvane::sim
