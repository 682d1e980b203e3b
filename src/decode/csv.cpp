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

namespace {

// The scales of the 16-bit fields, in the order of `FrameCsvLines::Texts`.
enum Scale { kGyroScale, kAccScale, kAngleScale, kMagScale, kTemperatureScale, kScaleCount };
constexpr double kRawPerUnit[kScaleCount] = {kGyroRawPerDps, kAccRawPerG, kAngleRawPerDegree,
                                             kMagRawPerGauss, kTemperatureRawPerDegree};

}  // namespace

struct FrameCsvLines::Texts {
  // One text per raw value, -32768 .. 32767; length 0: not made yet (a made one is never
  // empty).
  struct Text {
    std::uint8_t length = 0;
    char chars[23];
  };
  std::array<std::unique_ptr<Text[]>, kScaleCount> byScale;

  void Put(std::string& out, Scale scale, std::int32_t raw) {
    std::unique_ptr<Text[]>& table = byScale[scale];
    if (!table) table = std::make_unique<Text[]>(65536);
    Text& text = table[static_cast<std::size_t>(raw + 32768)];
    if (text.length == 0) {
      std::string made;
      AppendGeneral(made, raw / kRawPerUnit[scale], '.');
      text.length = static_cast<std::uint8_t>(made.size());
      made.copy(text.chars, made.size());
    }
    out.append(text.chars, text.length);
  }
  void PutTriple(std::string& out, Scale scale, const std::uint8_t* at) {
    for (int a = 0; a < 3; ++a) {
      out += ',';
      Put(out, scale, DecodeInt16(at[2 * a], at[2 * a + 1]));
    }
  }
};

FrameCsvLines::FrameCsvLines() : texts_(std::make_unique<Texts>()) {}
FrameCsvLines::~FrameCsvLines() = default;

void FrameCsvLines::Append(std::string& out, std::uint64_t offset, FrameType type,
                           const std::uint8_t* f, std::optional<std::int64_t> timeNs,
                           bool timeColumn) {
  text::AppendInteger(out, offset);
  if (timeNs || timeColumn) out += ',';
  if (timeNs) AppendSeconds(out, *timeNs);
  out += ',';
  out += FrameTypeLabel(type);
  // The columns: gyro, acc, angle, mag (three each), temperature, pressure, altitude.
  constexpr const char* kEmptyTriple = ",,,";
  switch (type) {
    case FrameType::Combined:
      texts_->PutTriple(out, kGyroScale, f + kCombinedGyroOffset);
      texts_->PutTriple(out, kAccScale, f + kCombinedAccOffset);
      texts_->PutTriple(out, kAngleScale, f + kCombinedAngleOffset);
      out += ",,,,,,";
      break;
    case FrameType::Angle:
      out += ",,,,,,";
      texts_->PutTriple(out, kAngleScale, f + kTripleOffset);
      out += ",,,,,,";
      break;
    case FrameType::Gyro:
      texts_->PutTriple(out, kGyroScale, f + kTripleOffset);
      out += ",,,,,,,,,,,,";
      break;
    case FrameType::Acc:
      out += kEmptyTriple;
      texts_->PutTriple(out, kAccScale, f + kTripleOffset);
      out += ",,,,,,,,,";
      break;
    case FrameType::Mag:
      out += ",,,,,,,,,";
      texts_->PutTriple(out, kMagScale, f + kTripleOffset);
      out += kEmptyTriple;
      break;
    case FrameType::PressTemp: {
      const std::uint8_t* t = f + kTemperatureOffset;
      const std::uint8_t* p = f + kPressureOffset;
      out += ",,,,,,,,,,,,,";
      texts_->Put(out, kTemperatureScale, DecodeInt16(t[0], t[1]));
      out += ',';
      AppendGeneral(out, DecodeInt32(p[0], p[1], p[2], p[3]), '.');
      out += ',';
      break;
    }
    case FrameType::Alt: {
      const std::uint8_t* a = f + kAltitudeOffset;
      out += ",,,,,,,,,,,,,,,";
      AppendGeneral(out, DecodeInt32(a[0], a[1], a[2], a[3]) / kAltitudeRawPerMetre, '.');
      break;
    }
  }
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
