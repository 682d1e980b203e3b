// Fuzz target: a capture with a times file, both made from the input (a header with any line
// rate and wall start, records plausible or not, a last record cut or whole, then the bytes),
// read as every program reads it: the reader's blocks and break, the frame walk's times, the
// rates and gaps, the analysis' rates and the MCAP export must keep the format's rules for any
// times, with no undefined behaviour.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "analysis/capture_series.h"
#include "decode/csv.h"
#include "decode/frame_format.h"
#include "export/capture_mcap.h"
#include "fuzz_input.h"
#include "fuzz_stream.h"
#include "record/capture_reader.h"
#include "record/frame_timing.h"
#include "support/frame_csv.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;
namespace record = tolvane::record;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

/// The folder for this process's files, made once under TMPDIR (or /tmp).
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane-times-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    return pattern;
  }();
  return folder;
}

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

std::uint64_t U64(Input& in) {
  const std::uint64_t low = in.U32();
  return low | static_cast<std::uint64_t>(in.U32()) << 32;
}

/// A time: near the last one mostly, sometimes anything, sometimes an end of int64.
std::int64_t Time(Input& in, std::int64_t last) {
  switch (in.Byte() % 8) {
    case 0:
      return static_cast<std::int64_t>(U64(in));
    case 1:
      return in.Byte() % 2 ? kMin : kMax;
    case 2: {
      const std::int64_t back = in.U16();
      return last < kMin + back ? kMin : last - back;
    }
    default: {
      const std::int64_t step = static_cast<std::int64_t>(in.U32() % 200'000'000);
      return last > kMax - step ? kMax : last + step;
    }
  }
}

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "the fuzz files can be written");
  Check(size == 0 || std::fwrite(data, 1, size, f) == size, "the fuzz files are written whole");
  std::fclose(f);
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The header: a line rate from a few real ones or any number, and any wall start.
  static constexpr std::uint32_t kRates[] = {0, 9600, 115200, 921600};
  const std::uint8_t rateChoice = in.Byte();
  const std::uint32_t lineRate = rateChoice < 200 ? kRates[rateChoice % 4] : in.U32();
  const std::int64_t wallStart =
      in.Byte() % 4 == 0 ? static_cast<std::int64_t>(U64(in)) : 1'766'000'000'000'000'000;
  std::string times = "TLVTIMES";
  PutLe(times, 1, 4);
  PutLe(times, lineRate, 4);
  PutLe(times, static_cast<std::uint64_t>(wallStart), 8);
  PutLe(times, 0, 8);
  // The records: ends that mostly rise by a block's bytes, times that mostly rise.
  const int records = in.Byte() % 48;
  std::uint64_t end = 0;
  std::int64_t time = 0;
  for (int i = 0; i < records; ++i) {
    const std::uint8_t op = in.Byte();
    end = op % 8 == 0 ? U64(in) : (op % 8 == 1 ? end - in.Byte() % 4 : end + 1 + in.U16() % 1500);
    time = Time(in, time);
    PutLe(times, end, 8);
    PutLe(times, static_cast<std::uint64_t>(time), 8);
  }
  const std::size_t cut = in.Byte() % 24;  // a last record cut short, at times
  if (cut < 16 && records > 0) times.resize(times.size() - cut);
  const std::vector<std::uint8_t> bytes = tolvane::fuzz::LineBytes(in, 30000);

  const std::string capture = Folder() + "/cap.bin";
  WriteFile(capture, bytes.data(), bytes.size());
  WriteFile(capture + ".times", times.data(), times.size());

  // The reader: its blocks lie within the bytes and keep the order, and the break is within.
  record::CaptureReader reader;
  Check(reader.Open(capture), "the capture opens");
  Check(reader.Size() == bytes.size(), "the size is the bytes file's");
  const bool plausibleRate =
      lineRate == 0 || (lineRate >= record::kMinLineRate && lineRate <= record::kMaxLineRate);
  Check(reader.HasTimes() == plausibleRate, "times exactly where the header's rate is plausible");
  const std::uint64_t timesEnd = reader.TimesEndByte();
  Check(timesEnd <= reader.Size(), "the times end within the bytes");
  const bool broken = reader.TimesBroken();
  const std::string note = reader.TimesBreakNote();
  Check(broken == !note.empty(), "a note exactly where the times break");
  if (broken) {
    Check(StartsWith(note, "times end at byte " + std::to_string(timesEnd) + " of " +
                               std::to_string(reader.Size()) + " ("),
          "the break's note names its byte and the size");
  } else {
    Check(timesEnd == (reader.HasTimes() ? reader.Size() : 0), "no break: every byte timed");
  }
  std::int64_t previous = 0;
  std::uint64_t previousEnd = 0;
  for (std::size_t i = 0; i < reader.BlockCount(); ++i) {
    const record::CaptureBlock b = reader.Block(i);
    Check(b.begin == previousEnd && b.end > b.begin, "blocks follow each other and hold bytes");
    Check(b.end <= reader.Size() && (!broken || b.end <= timesEnd), "blocks within the times");
    Check(b.timeNs >= 0 && b.timeNs <= record::kMaxRecordingNs, "block times within a recording");
    Check(b.timeNs >= previous, "block times never fall");
    previous = b.timeNs;
    previousEnd = b.end;
  }
  Check(reader.DurationNs() == previous, "the length is the last block's time");
  for (const std::uint64_t at : {std::uint64_t{0}, timesEnd / 2, timesEnd, reader.Size()}) {
    const auto t = reader.TimeOfByte(at);
    if (broken && at >= timesEnd) Check(!t.has_value(), "no time after the break");
    if (t) Check(*t >= 0 && *t <= reader.DurationNs(), "a byte's time within the length");
  }
  Check(reader.ByteAtTime(Time(in, 0)) <= reader.Size(), "a time's byte within the bytes");

  // The frame walk: the frames of the frame CSV, each with a time exactly where it has one.
  std::size_t csvFrames = 0;
  tolvane::testsupport::WriteFrameCsv(bytes, [&](std::string_view) {
    ++csvFrames;
    return true;
  });
  std::size_t frames = 0, timedFrames = 0;
  std::array<std::int64_t, tolvane::decode::kFrameTypeCount> lastTime{};
  lastTime.fill(-record::kMaxRecordingNs);
  const record::WalkEnd walk = record::WalkFrames(reader, [&](const record::CaptureFrame& f) {
    ++frames;
    const std::uint64_t frameEnd = f.offset + f.bytes.size();
    const bool timed = reader.HasTimes() && (!broken || frameEnd <= timesEnd);
    Check(f.timeNs.has_value() == timed, "a frame has a time exactly before the break");
    if (f.timeNs) {
      // A backlog read first may have been sent before the recording's start.
      Check(*f.timeNs >= -record::kMaxRecordingNs && *f.timeNs <= reader.DurationNs(),
            "frame times within the length");
      // Each type has its own clock: its times never fall, and never pass their arrival.
      auto& last = lastTime[static_cast<std::size_t>(f.type)];
      Check(*f.timeNs >= last, "a type's frame times never fall");
      Check(f.arrivalNs.has_value() && *f.timeNs <= *f.arrivalNs, "a time at most its arrival");
      last = *f.timeNs;
      ++timedFrames;
    }
    return true;
  });
  Check(walk == record::WalkEnd::Done, "the walk ends");
  Check(frames + 1 == csvFrames, "the walk finds the frame CSV's frames");

  // Rates and gaps: of the timed frames, finite.
  record::WalkEnd end2;
  const auto timing = record::MeasureTiming(reader, end2);
  Check(timing.has_value() == reader.HasTimes(), "timing exactly with times");
  if (timing) {
    std::uint64_t counted = 0;
    for (const record::TypeRate& r : timing->rates) {
      counted += r.frames;
      Check(std::isfinite(r.perSecond) && r.perSecond >= 0, "a finite rate");
      Check(r.firstNs <= r.lastNs && r.gapThresholdNs >= 0, "a span and a threshold");
    }
    Check(counted == timedFrames, "the tally counts the timed frames");
    for (const record::FrameGap& g : timing->gaps) Check(g.lengthNs > 0, "a gap has a length");
  }

  // The analysis' rates: finite and above 0 where there are any.
  tolvane::analysis::FrameSeriesCollector collector;
  tolvane::analysis::CaptureRates rates;
  std::string error;
  Check(tolvane::analysis::CollectCapture(capture, collector, error, {}, nullptr, &rates),
        "the analysis reads the capture");
  Check(rates.timesNote == (broken ? note : reader.TimesNote()), "the analysis' note");
  for (const auto& r : rates.perSeries)
    if (r) Check(std::isfinite(*r) && *r > 0, "an analysis rate is finite and above 0");

  // The MCAP export finishes, with a message for every frame.
  const tolvane::mcap::CaptureExportResult exported =
      tolvane::mcap::ExportCaptureToMcap(capture, Folder() + "/out.mcap");
  Check(exported.end == tolvane::mcap::CaptureExportResult::End::Done, "the export finishes");
  std::uint64_t messages = 0;
  for (const std::uint64_t n : exported.frames) messages += n;
  Check(messages == frames, "the export has every frame");
  Check(!broken || exported.note == note, "the export says where the times end");

  // The times arithmetic alone, on any numbers.
  (void)record::LineTimeNs(U64(in), in.U32());
  record::RateTally tally;
  for (int k = in.Byte() % 16; k > 0; --k) {
    const std::int64_t t = Time(in, 0);
    tally.AddFrame(static_cast<tolvane::decode::FrameType>(in.Byte() % 7), t);
    tally.AddBlock(t);
  }
  for (const record::TypeRate& r : tally.Rates()) Check(!std::isinf(r.perSecond), "a rate");
  tally.AddFrame(tolvane::decode::FrameType::Angle, kMin);
  tally.AddFrame(tolvane::decode::FrameType::Angle, kMax);
  tally.AddFrame(tolvane::decode::FrameType::Angle, kMin);
  for (const record::TypeRate& r : tally.Rates()) Check(!std::isinf(r.perSecond), "a rate");
  return 0;
}
