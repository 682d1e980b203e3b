// The CSV writers: the frame CSV's columns for every frame type, and the history's rows in time
// order and in the readouts' units, before and after the ring wraps.
#include "decode/csv.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "sim/frame_encoder.h"
#include "support/frame_csv.h"

namespace tolvane::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> Collect(const std::function<bool(const CsvLineSink&)>& write) {
  std::vector<std::string> lines;
  EXPECT_TRUE(write([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }));
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

TEST(FrameCsv, EveryTypeFillsItsOwnColumnsInEngineeringUnits) {
  sim::RawReading reading;
  reading.angle[0] = 1234, reading.angle[1] = -100, reading.angle[2] = 9000;
  reading.gyro[0] = 164, reading.gyro[1] = -328;
  reading.acc[0] = 4096, reading.acc[1] = -2048, reading.acc[2] = 1024;
  reading.mag[0] = 660, reading.mag[1] = -330, reading.mag[2] = 66;
  reading.temperature = 253;
  reading.pressure = 101325;
  reading.altitude = -5;
  Bytes stream = {0x00, 0xA7};  // noise and a lone header first
  std::vector<std::size_t> offsets;
  for (const FrameType type :
       {FrameType::Combined, FrameType::Angle, FrameType::Gyro, FrameType::Acc, FrameType::Mag,
        FrameType::PressTemp, FrameType::Alt}) {
    offsets.push_back(stream.size());
    sim::EncodeFrame(type, reading, stream);
  }
  const std::vector<std::string> want = {
      "offset,type,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_x_g,acc_y_g,acc_z_g,angle_x_deg,"
      "angle_y_deg,angle_z_deg,mag_x_gauss,mag_y_gauss,mag_z_gauss,temperature_c,pressure_pa,"
      "altitude_m",
      std::to_string(offsets[0]) + ",Combined,10,-20,0,1,-0.5,0.25,12.34,-1,90,,,,,,",
      std::to_string(offsets[1]) + ",Angle,,,,,,,12.34,-1,90,,,,,,",
      std::to_string(offsets[2]) + ",Gyro,10,-20,0,,,,,,,,,,,,",
      std::to_string(offsets[3]) + ",Acc,,,,1,-0.5,0.25,,,,,,,,,",
      std::to_string(offsets[4]) + ",Mag,,,,,,,,,,1,-0.5,0.1,,,",
      std::to_string(offsets[5]) + ",PressTemp,,,,,,,,,,,,,25.3,101325,",
      std::to_string(offsets[6]) + ",Alt,,,,,,,,,,,,,,,-0.05",
  };
  EXPECT_EQ(
      Collect([&](const CsvLineSink& sink) { return testsupport::WriteFrameCsv(stream, sink); }),
      want);

  // A sink that fails stops the writer at once.
  int calls = 0;
  EXPECT_FALSE(testsupport::WriteFrameCsv(stream, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// The writer for long captures keeps each field value's text: every raw value of every type,
// met first and again, gives the line of the one-line form, with and without a time.
TEST(FrameCsv, KeptTextsGiveTheOneLineFormsBytes) {
  FrameCsvLines lines;
  std::string line;
  for (int pass = 0; pass < 2; ++pass) {
    for (int raw = -32768; raw <= 32767; ++raw) {
      sim::RawReading r;
      const auto v = static_cast<std::int16_t>(raw);
      const auto w = static_cast<std::int16_t>(-1 - raw);
      r.angle[0] = r.gyro[1] = r.acc[2] = r.mag[0] = v;
      r.angle[1] = r.gyro[2] = r.acc[0] = r.mag[1] = r.temperature = w;
      r.angle[2] = r.gyro[0] = r.acc[1] = r.mag[2] = static_cast<std::int16_t>(raw * 7);
      r.pressure = raw * 1001;
      r.altitude = raw * -37;
      for (const FrameType type :
           {FrameType::Combined, FrameType::Angle, FrameType::Gyro, FrameType::Acc, FrameType::Mag,
            FrameType::PressTemp, FrameType::Alt}) {
        const Bytes frame = sim::EncodeFrame(type, r);
        const std::uint64_t offset = static_cast<std::uint64_t>(raw + 32768) * 24;
        const std::optional<std::int64_t> time =
            raw % 3 == 0 ? std::optional<std::int64_t>(raw * 1'000'003LL) : std::nullopt;
        const bool timeColumn = raw % 2 == 0;
        line = "kept";
        lines.Append(line, offset, type, frame.data(), time, timeColumn);
        ASSERT_EQ(line, "kept" + FrameCsvLine(offset, type, frame.data(), time, timeColumn))
            << FrameTypeLabel(type) << " raw " << raw;
      }
    }
  }
}

// A ramp sent by the module, one row per read as the viewer's tick makes them: the CSV holds
// the rows oldest first, in degrees (the heading in 0 .. 360), dps, g and gauss, and the last
// row's numbers are the ones the readouts show.
TEST(HistoryCsv, ARampFromACaptureComesOutInTheReadoutsUnits) {
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  constexpr int kRows = 5;
  for (int k = 0; k < kRows; ++k) {
    Bytes read;
    auto add = [&](FrameType type, int x, int y, int z) {
      const Bytes f = sim::EncodeTriple(type, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), static_cast<std::int16_t>(z));
      read.insert(read.end(), f.begin(), f.end());
    };
    add(FrameType::Angle, 150 * k, -100 * k, -4500 * k);
    add(FrameType::Gyro, 164 * k, -164 * k, 0);
    add(FrameType::Acc, 2048 * k, 4096 * k, -1024 * k);
    add(FrameType::Mag, 66 * k, -66 * k, 660 * k);
    const auto now = static_cast<std::uint32_t>(50 * (k + 1));
    rx.Receive(read, now);
    rx.MarkDrawn(now);
  }
  ASSERT_EQ(history->sampleIndex, kRows);

  const std::vector<std::string> lines =
      Collect([&](const CsvLineSink& sink) { return WriteHistoryCsv(*history, sink); });
  const std::vector<std::string> want = {
      "row,angle_x_deg,angle_y_deg,angle_z_deg,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_x_g,acc_y_g,"
      "acc_z_g,mag_x_gauss,mag_y_gauss,mag_z_gauss",
      "0,0,0,0,0,0,0,0,0,0,0,0,0",
      "1,1.5,-1,315,10,-10,0,0.5,1,-0.25,0.1,-0.1,1",
      "2,3,-2,270,20,-20,0,1,2,-0.5,0.2,-0.2,2",
      "3,4.5,-3,225,30,-30,0,1.5,3,-0.75,0.3,-0.3,3",
      "4,6,-4,180,40,-40,0,2,4,-1,0.4,-0.4,4",
  };
  EXPECT_EQ(lines, want);

  const std::vector<std::string> last = Fields(lines.back());
  for (int g = 0; g < kGroupCount; ++g) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE("group " + std::to_string(g) + " axis " + std::to_string(axis));
      EXPECT_DOUBLE_EQ(std::stod(last[static_cast<std::size_t>(1 + 3 * g + axis)]),
                       std::stod(readouts.Grid2(g + 1, axis + 1)));
    }
  }
}

// Rows written since start; once the ring has wrapped, the last 48,000 from the oldest.
TEST(HistoryCsv, RowsSinceStartOrTheLastFullRingInTimeOrder) {
  FrameSeen all;
  all.fill(true);
  for (const int advances : {0, 3, SampleHistory::kRingRows - 1, SampleHistory::kRingRows,
                             SampleHistory::kRingRows + 5}) {
    SCOPED_TRACE(std::to_string(advances) + " rows ended");
    auto history = std::make_unique<SampleHistory>();
    // Sample n carries n g on the acceleration's X.
    for (int n = 0; n < advances; ++n) {
      history->Store(SampleGroup::Acc, n * kAccRawPerG, 0, 0);
      history->AdvanceRow(all);
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(WriteHistoryCsv(*history, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    }));
    const int kept = std::min(advances, SampleHistory::kRingRows);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(1 + kept));
    const int oldest = advances - kept;  // the sample in the first row
    for (int k = 0; k < kept; ++k) {
      const std::vector<std::string> f = Fields(lines[static_cast<std::size_t>(1 + k)]);
      ASSERT_EQ(f.size(), 13u);
      ASSERT_EQ(f[0], std::to_string((oldest + k) % SampleHistory::kRingRows)) << "row " << k;
      ASSERT_EQ(f[7], std::to_string(oldest + k)) << "row " << k;
    }
  }
}

}  // namespace
}  // namespace tolvane::decode
