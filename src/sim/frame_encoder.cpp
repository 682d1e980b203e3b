#include "sim/frame_encoder.h"

#include <cstddef>

namespace tolvane::sim {
namespace {

using decode::FrameType;

void PutInt16(std::uint8_t* at, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<std::uint8_t>(bits & 0xFF);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
}

void PutInt32(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

void PutTriple(std::uint8_t* at, const std::int16_t (&values)[3]) {
  for (int i = 0; i < 3; ++i) PutInt16(at + 2 * i, values[i]);
}

}  // namespace

void EncodeFrame(FrameType type, const RawReading& reading, std::vector<std::uint8_t>& out,
                 std::uint8_t filler) {
  const std::size_t length = decode::FrameLength(type);
  const std::size_t start = out.size();
  // Every byte not written below (bytes 1 and 3, Combined byte 23, Alt bytes 9..10) keeps the
  // filler.
  out.resize(start + length, filler);
  std::uint8_t* frame = out.data() + start;
  frame[0] = decode::kFrameHeader;
  frame[decode::kTypeOffset] = decode::TypeByte(type);

  switch (type) {
    case FrameType::Combined:
      PutTriple(frame + decode::kCombinedGyroOffset, reading.gyro);
      PutTriple(frame + decode::kCombinedAccOffset, reading.acc);
      PutTriple(frame + decode::kCombinedAngleOffset, reading.angle);
      break;
    case FrameType::Angle:
      PutTriple(frame + decode::kTripleOffset, reading.angle);
      break;
    case FrameType::Gyro:
      PutTriple(frame + decode::kTripleOffset, reading.gyro);
      break;
    case FrameType::Acc:
      PutTriple(frame + decode::kTripleOffset, reading.acc);
      break;
    case FrameType::Mag:
      PutTriple(frame + decode::kTripleOffset, reading.mag);
      break;
    case FrameType::PressTemp:
      PutInt16(frame + decode::kTemperatureOffset, reading.temperature);
      PutInt32(frame + decode::kPressureOffset, reading.pressure);
      break;
    case FrameType::Alt:
      PutInt32(frame + decode::kAltitudeOffset, reading.altitude);
      break;
  }
  frame[decode::kCheckOffset] = decode::CheckByte(frame, length);
}

std::vector<std::uint8_t> EncodeFrame(FrameType type, const RawReading& reading,
                                      std::uint8_t filler) {
  std::vector<std::uint8_t> out;
  out.reserve(decode::FrameLength(type));
  EncodeFrame(type, reading, out, filler);
  return out;
}

std::vector<std::uint8_t> EncodeTriple(FrameType type, std::int16_t x, std::int16_t y,
                                       std::int16_t z) {
  RawReading reading;
  const std::int16_t triple[3] = {x, y, z};
  auto fill = [&](std::int16_t(&group)[3]) {
    for (int i = 0; i < 3; ++i) group[i] = triple[i];
  };
  switch (type) {
    case FrameType::Combined:
      // All three of its groups carry the triple.
      fill(reading.gyro);
      fill(reading.acc);
      fill(reading.angle);
      break;
    case FrameType::Angle:
      fill(reading.angle);
      break;
    case FrameType::Gyro:
      fill(reading.gyro);
      break;
    case FrameType::Acc:
      fill(reading.acc);
      break;
    case FrameType::Mag:
      fill(reading.mag);
      break;
    case FrameType::PressTemp:
      // x is the temperature, y the pressure; z has no field.
      reading.temperature = x;
      reading.pressure = y;
      break;
    case FrameType::Alt:
      // x is the altitude; y and z have no field.
      reading.altitude = x;
      break;
  }
  return EncodeFrame(type, reading);
}

}  // namespace tolvane::sim
