// Fuzz target: reads made of raw bytes and well-formed frames, fed through the receive tick,
// with the readout texts and the history checked after every read, and fed the same way through
// a second receiver whose reads also go to the line's frame stream and the link counters: it
// must write exactly what the first one writes, and its frame counts must be those of the whole
// input read at once, or split at any point.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "fuzz_input.h"
#include "record/frame_stream.h"
#include "record/link_count.h"
#include "support/counted_receiver.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;

using namespace tolvane::decode;

struct Rig {
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts{'.'};
  tolvane::testsupport::CountedReceiver line{*history, readouts};
  Receiver& rx = line.rx;
  LinkCounters& counters = line.counters;
  bool counted = false;  ///< its reads also go to the line's frame stream and its counters

  void Receive(std::span<const std::uint8_t> read, std::uint32_t now) {
    if (counted) {
      line.Receive(read, now);
    } else {
      rx.Receive(read, now);
    }
  }
  void DropKeptBytes() {
    if (counted) {
      line.EndLine();
    } else {
      rx.DropKeptBytes();
    }
  }
};

double Number(const std::string& text, std::size_t from) {
  Check(text.size() > from, "number text present");
  char* end = nullptr;
  const double v = std::strtod(text.c_str() + from, &end);
  Check(end != text.c_str() + from && *end == '\0', "text is a number");
  return v;
}

void CheckReadouts(const Rig& rig) {
  const Readouts& r = rig.readouts;
  Check(rig.history->sampleIndex >= 0 && rig.history->sampleIndex < SampleHistory::kRingRows,
        "sampleIndex in the ring");
  Check(rig.rx.KeptBytes().size() < kMaxFrameLength, "kept bytes fewer than a frame");
  const double heading = Number(r.Grid2(1, 3), 0);
  Check(heading >= 0.0 && heading < 360.0, "heading in 0..360");
  Check(r.Grid1(3, 1) == r.Grid2(1, 3), "head cell copies the heading");
  const char axes[3] = {'X', 'Y', 'Z'};
  for (int g = 0; g < Readouts::kGroups; ++g) {
    for (int a = 0; a < Readouts::kAxes; ++a) {
      const std::string& caption = r.Caption(g, a);
      Check(caption.size() >= 4 && caption[0] == axes[a] && caption[1] == ':' && caption[2] == ' ',
            "caption form");
      const double raw = Number(caption, 3);
      Check(raw >= -32768 && raw <= 32767 && raw == static_cast<int>(raw), "caption is raw");
    }
  }
  for (int g = 0; g < kGroupCount; ++g) {
    Check(rig.history->histX(g, 48000) == 0.0 && rig.history->histY(g, 48000) == 0.0 &&
              rig.history->histZ(g, 48000) == 0.0,
          "spare row stays 0");
  }
  for (int row = 1; row <= 3; ++row) {
    for (int col = 1; col <= 3; ++col) Number(r.Grid2(row, col), 0);
  }
}

// The counting twin wrote what the plain receiver wrote: readouts, kept bytes, and every row
// from `fromRow` up to the current one.
void CheckSame(const Rig& plain, const Rig& counted, int fromRow) {
  Check(counted.history->sampleIndex == plain.history->sampleIndex, "same row with counters");
  Check(std::equal(plain.rx.KeptBytes().begin(), plain.rx.KeptBytes().end(),
                   counted.rx.KeptBytes().begin(), counted.rx.KeptBytes().end()),
        "same kept bytes with counters");
  for (int row = fromRow;; row = (row + 1) % SampleHistory::kRingRows) {
    for (int g = 0; g < kGroupCount; ++g) {
      Check(plain.history->histX(g, row) == counted.history->histX(g, row) &&
                plain.history->histY(g, row) == counted.history->histY(g, row) &&
                plain.history->histZ(g, row) == counted.history->histZ(g, row),
            "same history with counters");
    }
    if (row == plain.history->sampleIndex) break;
  }
  const Readouts& a = plain.readouts;
  const Readouts& b = counted.readouts;
  for (int r = 0; r < Readouts::kGrid1Rows; ++r) {
    for (int c = 0; c < Readouts::kGrid1Cols; ++c) {
      Check(a.Grid1(r, c) == b.Grid1(r, c), "same grid1 with counters");
    }
  }
  for (int r = 0; r < Readouts::kGrid2Rows; ++r) {
    for (int c = 0; c < Readouts::kGrid2Cols; ++c) {
      Check(a.Grid2(r, c) == b.Grid2(r, c), "same grid2 with counters");
    }
  }
  for (int g = 0; g < Readouts::kGroups; ++g) {
    for (int x = 0; x < Readouts::kAxes; ++x) {
      Check(a.Caption(g, x) == b.Caption(g, x), "same captions with counters");
    }
  }
  const LinkCounters& c = counted.counters;
  Check(c.bytesReceived == c.frameBytes + c.noFrameBytes + counted.line.count.PendingBytes(),
        "every byte counted once");
}

// The frame counts of `bytes` read as [0, cut) and [cut, size), every byte placed at the end.
LinkCounters CountSplit(const std::vector<std::uint8_t>& bytes, std::size_t cut) {
  LinkCounters counters;
  tolvane::record::FrameStream stream;
  tolvane::record::LinkCount count(counters);
  count.Attach(stream);
  const std::span<const std::uint8_t> all(bytes);
  for (const auto part : {all.first(cut), all.subspan(cut)}) {
    count.BeginRead(part.size(), 0);
    stream.Push(part, 0);
    count.EndRead();
  }
  count.EndLine();
  counters.lastIntactMs.reset();
  return counters;
}

bool SameFrameCounts(const LinkCounters& a, const LinkCounters& b) {
  return a.framesIntact == b.framesIntact && a.framesFailed == b.framesFailed &&
         a.frameBytes == b.frameBytes && a.noFrameBytes == b.noFrameBytes;
}

}  // namespace

// Random bytes seldom carry a right check byte, so part of the input describes frames whose
// check is computed here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One history for the whole run (allocating it per input would dominate the run); each input
  // starts from fresh readouts and receive state at a row of its choosing. The twin has had
  // every input the plain receiver had, so its whole history must match.
  static Rig* rig = new Rig;
  static Rig* twin = [] {
    Rig* counted = new Rig;
    counted->counted = true;
    return counted;
  }();
  Rig& r = *rig;
  Input in(data, size);
  const int startRow = (in.Byte() << 8 | in.Byte()) % SampleHistory::kRingRows;
  // Where to split the whole input for the counters: its last two bytes choose (they still
  // take part in the reads, so the corpus keeps its meaning).
  const std::size_t cutSeed = size >= 2 ? (data[size - 2] << 8 | data[size - 1]) : 0;
  for (Rig* each : {rig, twin}) {
    each->readouts.Reset();
    each->DropKeptBytes();
    each->counters = {};
    each->rx.lastDrawTime = 0;
    each->rx.scanEndTime = 0;
    each->history->sampleIndex = startRow;
  }
  std::vector<std::uint8_t> read;
  std::vector<std::uint8_t> all;  // every byte of the input's reads, in order
  bool dropped = false;           // the line changed between two reads
  std::uint32_t clock = r.rx.lastDrawTime;
  const auto receive = [&](std::uint32_t now, bool drawn, bool drop) {
    const int fromRow = r.history->sampleIndex;
    for (Rig* each : {rig, twin}) {
      each->Receive(read, now);
      if (drawn) each->rx.MarkDrawn(now);
      if (drop) each->DropKeptBytes();
    }
    all.insert(all.end(), read.begin(), read.end());
    dropped = dropped || drop;
    read.clear();
    CheckReadouts(r);
    CheckSame(r, *twin, fromRow);
  };
  while (!in.Done()) {
    const std::uint8_t op = in.Byte();
    switch (op % 5) {
      case 0: {  // raw bytes
        const std::size_t n = in.Byte();
        for (std::size_t k = 0; k < n && !in.Done(); ++k) read.push_back(in.Byte());
        break;
      }
      case 1: {  // a well-formed frame
        const auto type = static_cast<FrameType>(in.Byte() % kFrameTypeCount);
        const std::size_t length = FrameLength(type);
        std::uint8_t frame[kMaxFrameLength];
        frame[0] = kFrameHeader;
        frame[1] = in.Byte();
        frame[2] = TypeByte(type);
        frame[3] = in.Byte();
        for (std::size_t k = kPayloadOffset; k < length; ++k) frame[k] = in.Byte();
        frame[kCheckOffset] = CheckByte(frame, length);
        if (op & 0x80) frame[kCheckOffset] ^= 1;  // sometimes broken
        read.insert(read.end(), frame, frame + length);
        break;
      }
      case 2:  // a run of headers
        read.insert(read.end(), in.Byte() % 64, kFrameHeader);
        break;
      case 3: {  // end of a read: one tick
        clock += in.Byte();
        receive(clock, (op & 0x80) != 0, (op & 0x40) != 0);
        break;
      }
      case 4:  // a long stretch of noise that crosses the byte-count spacing
        read.insert(read.end(), static_cast<std::size_t>(in.Byte()) * 8, in.Byte());
        break;
    }
  }
  receive(clock + 31, true, false);
  const LinkCounters whole = CountSplit(all, 0);
  Check(SameFrameCounts(CountSplit(all, cutSeed % (all.size() + 1)), whole),
        "frame counts independent of a split");
  if (!dropped) {
    twin->DropKeptBytes();
    Check(SameFrameCounts(twin->counters, whole), "frame counts of the reads as of one read");
  }
  return 0;
}
