// Fuzz target: one read given whole and given in parts of fuzzed sizes must scan alike (rows,
// readouts, counters, kept bytes), and the capture frame scanner fed in parts must find the
// frames the frame CSV lists in the whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/csv.h"
#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "fuzz_input.h"
#include "fuzz_stream.h"
#include "record/capture_reader.h"
#include "support/counted_receiver.h"
#include "support/frame_csv.h"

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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig* whole = new Rig;
  static Rig* parts = new Rig;
  Input in(data, size);
  // The parts' sizes come first, then the bytes: raw runs and frames with a right check.
  std::vector<std::size_t> cuts;
  for (int k = in.Byte() % 8; k >= 0; --k) cuts.push_back(1 + in.Byte() % 200);
  const std::vector<std::uint8_t> bytes = tolvane::fuzz::LineBytes(in);
  const int startRow = static_cast<int>(bytes.size() % SampleHistory::kRingRows);
  for (Rig* r : {whole, parts}) {
    r->readouts.Reset();
    r->line.EndLine();
    r->counters = {};
    r->rx.lastDrawTime = 0;
    r->history->sampleIndex = startRow;
  }
  whole->line.Receive(bytes, 40);
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size() || k == 0; ++k) {
    const std::size_t n = std::min(cuts[k % cuts.size()], bytes.size() - at);
    parts->line.ReceivePart(std::span(bytes).subspan(at, n), at + n == bytes.size(), 40);
    at += n;
  }
  Check(whole->counters == parts->counters, "same counters in parts");
  Check(whole->history->sampleIndex == parts->history->sampleIndex, "same rows in parts");
  Check(std::equal(whole->rx.KeptBytes().begin(), whole->rx.KeptBytes().end(),
                   parts->rx.KeptBytes().begin(), parts->rx.KeptBytes().end()),
        "same kept bytes in parts");
  for (int row = startRow;; row = (row + 1) % SampleHistory::kRingRows) {
    for (int g = 0; g < kGroupCount; ++g) {
      Check(whole->history->histX(g, row) == parts->history->histX(g, row) &&
                whole->history->histY(g, row) == parts->history->histY(g, row) &&
                whole->history->histZ(g, row) == parts->history->histZ(g, row),
            "same history in parts");
    }
    if (row == whole->history->sampleIndex) break;
  }
  for (int row = 0; row < Readouts::kGrid2Rows; ++row) {
    for (int col = 0; col < Readouts::kGrid2Cols; ++col) {
      Check(whole->readouts.Grid2(row, col) == parts->readouts.Grid2(row, col),
            "same readouts in parts");
    }
  }

  std::vector<std::uint64_t> listed, scanned;
  tolvane::testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    if (line.substr(0, 6) != "offset") listed.push_back(std::strtoull(line.data(), nullptr, 10));
    return true;
  });
  tolvane::record::FrameScanner scanner(nullptr);
  at = 0;
  for (std::size_t k = 0; at < bytes.size() || k == 0; ++k) {
    const std::size_t n = std::min(cuts[(k + 1) % cuts.size()], bytes.size() - at);
    scanner.Push(std::span<const std::uint8_t>(bytes).subspan(at, n), at + n == bytes.size(),
                 [&](const tolvane::record::CaptureFrame& f) {
                   Check(f.bytes.size() == FrameLength(f.type), "whole frame handed on");
                   scanned.push_back(f.offset);
                   return true;
                 });
    at += n;
  }
  Check(listed == scanned, "the scanner in parts finds the CSV's frames");
  return 0;
}
