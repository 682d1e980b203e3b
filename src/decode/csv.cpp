// The two CSV writers: frames found in a byte stream, and the sample history's rows.
#include "decode/csv.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readout_units.h"
#include "decode/readouts.h"

namespace tolvane::decode {

namespace {

// Frame CSV columns: every value any frame type carries, empty where a type carries none.
constexpr const char* kFrameCsvHeader =
    "offset,type,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_x_g,acc_y_g,acc_z_g,"
    "angle_x_deg,angle_y_deg,angle_z_deg,mag_x_gauss,mag_y_gauss,mag_z_gauss,"
    "temperature_c,pressure_pa,altitude_m";
enum Column { kGyro = 0, kAcc = 3, kAngle = 6, kMag = 9, kTemp = 12, kPress = 13, kAlt = 14 };
constexpr int kValueColumns = 15;

constexpr const char* kHistoryCsvHeader =
    "row,angle_x_deg,angle_y_deg,angle_z_deg,gyro_x_dps,gyro_y_dps,gyro_z_dps,"
    "acc_x_g,acc_y_g,acc_z_g,mag_x_gauss,mag_y_gauss,mag_z_gauss";

constexpr const char* kValueNames[kValueColumns] = {
    "gyro_x_dps",  "gyro_y_dps",  "gyro_z_dps",    "acc_x_g",     "acc_y_g",
    "acc_z_g",     "angle_x_deg", "angle_y_deg",   "angle_z_deg", "mag_x_gauss",
    "mag_y_gauss", "mag_z_gauss", "temperature_c", "pressure_pa", "altitude_m"};

}  // namespace

const char* const* FrameValueNames() { return kValueNames; }

FrameValues DecodeFrameValues(FrameType type, const std::uint8_t* f) {
  FrameValues values;
  auto triple = [&](int column, std::size_t at, double divisor) {
    for (int a = 0; a < 3; ++a)
      values[column + a] = DecodeInt16(f[at + 2 * a], f[at + 2 * a + 1]) / divisor;
  };
  switch (type) {
    case FrameType::Combined:
      triple(kGyro, kCombinedGyroOffset, kGyroRawPerDps);
      triple(kAcc, kCombinedAccOffset, kAccRawPerG);
      triple(kAngle, kCombinedAngleOffset, kAngleRawPerDegree);
      break;
    case FrameType::Angle:
      triple(kAngle, kTripleOffset, kAngleRawPerDegree);
      break;
    case FrameType::Gyro:
      triple(kGyro, kTripleOffset, kGyroRawPerDps);
      break;
    case FrameType::Acc:
      triple(kAcc, kTripleOffset, kAccRawPerG);
      break;
    case FrameType::Mag:
      triple(kMag, kTripleOffset, kMagRawPerGauss);
      break;
    case FrameType::PressTemp: {
      const std::uint8_t* t = f + kTemperatureOffset;
      const std::uint8_t* p = f + kPressureOffset;
      values[kTemp] = DecodeInt16(t[0], t[1]) / kTemperatureRawPerDegree;
      values[kPress] = DecodeInt32(p[0], p[1], p[2], p[3]);
      break;
    }
    case FrameType::Alt: {
      const std::uint8_t* a = f + kAltitudeOffset;
      values[kAlt] = DecodeInt32(a[0], a[1], a[2], a[3]) / kAltitudeRawPerMetre;
      break;
    }
  }
  return values;
}

std::string FormatSeconds(std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09llu",
                static_cast<unsigned long long>(magnitude % 1'000'000'000ull));
  return (negative ? "-" : "") + std::to_string(magnitude / 1'000'000'000ull) + fraction;
}

std::string FrameCsvHeader(bool withTime) {
  std::string header = kFrameCsvHeader;
  if (withTime) header.insert(std::strlen("offset"), ",time_s");
  return header;
}

std::string FrameCsvLine(std::uint64_t offset, FrameType type, const std::uint8_t* f,
                         std::optional<std::int64_t> timeNs, bool timeColumn) {
  const FrameValues values = DecodeFrameValues(type, f);
  std::string line = std::to_string(offset);
  if (timeNs || timeColumn) line += ',';
  if (timeNs) line += FormatSeconds(*timeNs);
  line += ',';
  line += FrameTypeLabel(type);
  for (const auto& v : values) {
    line += ',';
    if (v) line += FormatGeneral(*v, '.');
  }
  return line;
}

bool WriteHistoryCsv(const SampleHistory& history, const CsvLineSink& sink) {
  if (!sink(kHistoryCsvHeader)) return false;
  const int count = history.wrapped ? SampleHistory::kRingRows : history.sampleIndex;
  const int first = history.wrapped ? history.sampleIndex : 0;
  const HistoryTable* axes[3] = {&history.histX, &history.histY, &history.histZ};
  std::string line;
  for (int k = 0; k < count; ++k) {
    const int row = (first + k) % SampleHistory::kRingRows;
    line = std::to_string(row);
    for (int g = 0; g < kGroupCount; ++g) {
      for (int axis = 0; axis < 3; ++axis) {
        line += ',';
        const auto group = static_cast<SampleGroup>(g);
        line += FormatGeneral(ReadoutValue(group, axis, (*axes[axis])(group, row)), '.');
      }
    }
    if (!sink(line)) return false;
  }
  return true;
}

}  // namespace tolvane::decode
