// Fuzz target: reads made of raw bytes and well-formed frames, fed through the receive tick,
// with the readout texts and the history checked after every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "fuzz_input.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;

using namespace tolvane::decode;

struct Rig {
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts{'.'};
  Receiver rx{*history, readouts};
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

}  // namespace

// Random bytes seldom carry a right check byte, so part of the input describes frames whose
// check is computed here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One history for the whole run (allocating it per input would dominate the run); each input
  // starts from fresh readouts and receive state at a row of its choosing.
  static Rig* rig = new Rig;
  Rig& r = *rig;
  Input in(data, size);
  r.readouts.Reset();
  r.rx.DropKeptBytes();
  r.rx.lastDrawTime = 0;
  r.rx.scanEndTime = 0;
  r.history->sampleIndex = (in.Byte() << 8 | in.Byte()) % SampleHistory::kRingRows;
  std::vector<std::uint8_t> read;
  std::uint32_t clock = r.rx.lastDrawTime;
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
        r.rx.Receive(read, clock);
        read.clear();
        if (op & 0x80) r.rx.MarkDrawn(clock);
        if (op & 0x40) r.rx.DropKeptBytes();
        CheckReadouts(r);
        break;
      }
      case 4:  // a long stretch of noise that crosses the byte-count spacing
        read.insert(read.end(), static_cast<std::size_t>(in.Byte()) * 8, in.Byte());
        break;
    }
  }
  r.rx.Receive(read, clock + 31);
  r.rx.MarkDrawn(clock + 31);
  CheckReadouts(r);
  return 0;
}
