// The two CSV writers: frames found in a byte stream, and the sample history's rows.
#include "decode/csv.h"

#include <cstring>
#include <optional>
#include <string>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readout_units.h"
#include "decode/readouts.h"
#include "text/number_text.h"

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

void AppendSeconds(std::string& out, std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  if (negative) out += '-';
  text::AppendInteger(out, magnitude / 1'000'000'000ull);
  out += '.';
  text::AppendZeroPadded(out, magnitude % 1'000'000'000ull, 9);
}

std::string FormatSeconds(std::int64_t ns) {
  std::string text;
  AppendSeconds(text, ns);
  return text;
}

std::string FrameCsvHeader(bool withTime) {
  std::string header = kFrameCsvHeader;
  if (withTime) header.insert(std::strlen("offset"), ",time_s");
  return header;
}

void AppendFrameCsvLine(std::string& out, std::uint64_t offset, FrameType type,
                        const std::uint8_t* f, std::optional<std::int64_t> timeNs,
                        bool timeColumn) {
  const FrameValues values = DecodeFrameValues(type, f);
  text::AppendInteger(out, offset);
  if (timeNs || timeColumn) out += ',';
  if (timeNs) AppendSeconds(out, *timeNs);
  out += ',';
  out += FrameTypeLabel(type);
  for (const auto& v : values) {
    out += ',';
    if (v) AppendGeneral(out, *v, '.');
  }
}

std::string FrameCsvLine(std::uint64_t offset, FrameType type, const std::uint8_t* f,
                         std::optional<std::int64_t> timeNs, bool timeColumn) {
  std::string line;
  AppendFrameCsvLine(line, offset, type, f, timeNs, timeColumn);
  return line;
}

bool WriteFrameCsv(std::span<const std::uint8_t> bytes, const CsvLineSink& sink) {
  if (!sink(kFrameCsvHeader)) return false;
  std::string line;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto r = RecogniseFrame(bytes, pos);
    if (r.kind != Recognition::Frame) {
      ++pos;
      continue;
    }
    line.clear();
    AppendFrameCsvLine(line, pos, r.type, bytes.data() + pos);
    if (!sink(line)) return false;
    pos += FrameLength(r.type);
  }
  return true;
}

bool WriteHistoryCsv(const SampleHistory& history, const CsvLineSink& sink) {
  if (!sink(kHistoryCsvHeader)) return false;
  const int count = history.wrapped ? SampleHistory::kRingRows : history.sampleIndex;
  const int first = history.wrapped ? history.sampleIndex : 0;
  const HistoryTable* axes[3] = {&history.histX, &history.histY, &history.histZ};
  std::string line;
  for (int k = 0; k < count; ++k) {
    const int row = (first + k) % SampleHistory::kRingRows;
    line.clear();
    text::AppendInteger(line, row);
    for (int g = 0; g < kGroupCount; ++g) {
      for (int axis = 0; axis < 3; ++axis) {
        line += ',';
        const auto group = static_cast<SampleGroup>(g);
        AppendGeneral(line, ReadoutValue(group, axis, (*axes[axis])(group, row)), '.');
      }
    }
    if (!sink(line)) return false;
  }
  return true;
}

}  // namespace tolvane::decode
