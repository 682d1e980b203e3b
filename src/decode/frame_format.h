// The module's binary frame format: types, lengths, field readers, the check and recognition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::decode {

/// Header byte that starts every frame.
inline constexpr std::uint8_t kFrameHeader = 0xA7;
/// Offset of the type byte, of the check byte and of the first payload byte, from the header.
inline constexpr std::size_t kTypeOffset = 2;
inline constexpr std::size_t kCheckOffset = 4;
inline constexpr std::size_t kPayloadOffset = 5;
/// Longest frame (Combined), in bytes.
inline constexpr std::size_t kMaxFrameLength = 24;

/// Offsets of the payload fields, from the header. Angle, Gyro, Acc and Mag frames carry X, Y
/// and Z as 16-bit fields from `kTripleOffset`; a Combined frame carries three such triples.
inline constexpr std::size_t kTripleOffset = 5;
inline constexpr std::size_t kCombinedGyroOffset = 5;
inline constexpr std::size_t kCombinedAccOffset = 11;
inline constexpr std::size_t kCombinedAngleOffset = 17;
inline constexpr std::size_t kTemperatureOffset = 5;  ///< PressTemp, 16-bit
inline constexpr std::size_t kPressureOffset = 7;     ///< PressTemp, 32-bit
inline constexpr std::size_t kAltitudeOffset = 5;     ///< Alt, 32-bit

/// Raw counts per engineering unit, as the module scales its fields.
inline constexpr double kAngleRawPerDegree = 100.0;
inline constexpr double kGyroRawPerDps = 16.4;
inline constexpr double kAccRawPerG = 4096.0;
inline constexpr double kMagRawPerGauss = 660.0;
inline constexpr double kTemperatureRawPerDegree = 10.0;  ///< raw 0.1 degree Celsius
inline constexpr double kAltitudeRawPerMetre = 100.0;
// Pressure is sent in whole pascal.

/// The seven frame types; the enumerator value indexes `FrameSeen`.
enum class FrameType : std::uint8_t { Combined, Angle, Gyro, Acc, Mag, PressTemp, Alt };
inline constexpr std::size_t kFrameTypeCount = 7;

/// One flag per frame type, indexed by `FrameType`.
using FrameSeen = std::array<bool, kFrameTypeCount>;

/// The type byte (offset 2) of a frame type.
constexpr std::uint8_t TypeByte(FrameType type) {
  constexpr std::array<std::uint8_t, kFrameTypeCount> kBytes{0x60, 0x72, 0x70, 0x71,
                                                             0x73, 0x74, 0x75};
  return kBytes[static_cast<std::size_t>(type)];
}

/// Whole frame length in bytes, header to last byte: 24 for Combined, 11 for the others.
constexpr std::size_t FrameLength(FrameType type) { return type == FrameType::Combined ? 24 : 11; }

namespace detail {
constexpr std::array<std::uint8_t, 256> MakeFrameTypeTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    table[TypeByte(static_cast<FrameType>(t))] = static_cast<std::uint8_t>(t + 1);
  }
  return table;
}
}  // namespace detail

/// Type byte → `FrameType` value + 1; 0 for every byte that names no frame type.
inline constexpr std::array<std::uint8_t, 256> kFrameTypeTable = detail::MakeFrameTypeTable();

/// The frame type a type byte names, or nothing for any other byte.
std::optional<FrameType> FrameTypeFromByte(std::uint8_t typeByte);

/// Signed 16-bit little-endian field: lo is the byte at the field's offset.
constexpr std::int32_t DecodeInt16(std::uint8_t lo, std::uint8_t hi) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

/// Signed 32-bit little-endian field, bytes in wire order.
constexpr std::int32_t DecodeInt32(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                   std::uint8_t b3) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b0) | (static_cast<std::uint32_t>(b1) << 8) |
      (static_cast<std::uint32_t>(b2) << 16) | (static_cast<std::uint32_t>(b3) << 24));
}

/// XOR of the payload bytes 5 .. length-1 of a frame starting at `frame`.
std::uint8_t CheckByte(const std::uint8_t* frame, std::size_t length);

/// What lies at a position of a byte sequence.
enum class Recognition {
  Frame,       ///< an intact frame of a known type, wholly present
  NotAFrame,   ///< no header, an unknown type byte, or a check that fails
  Incomplete,  ///< a header whose type byte or frame end lies past the end of the bytes
};

struct RecognitionResult {
  Recognition kind = Recognition::NotAFrame;
  FrameType type = FrameType::Combined;  ///< for Frame, and for Incomplete past the type byte
};

/// Recognises a frame at `pos` of `bytes` (header, type, presence, check, in that order).
RecognitionResult RecogniseFrame(std::span<const std::uint8_t> bytes, std::size_t pos);

}  // namespace tolvane::decode
