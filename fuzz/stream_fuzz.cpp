// Fuzz target: the frame stream fed in parts of fuzzed sizes and fuzzed arrival times must hand
// on the frames of one whole read and of the capture frame scanner, each with the arrival of
// the part that brought its last byte; the link counters, its sink, must count what a plain
// walk over the whole input counts, for every split; and every type's fitted times, from the
// stream and from a clock driven alone, must keep the clock's rules for any int64 arrivals.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "fuzz_input.h"
#include "fuzz_stream.h"
#include "record/capture_reader.h"
#include "record/frame_clock.h"
#include "record/frame_stream.h"
#include "record/link_count.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;
using namespace tolvane::record;

struct Found {
  tolvane::decode::FrameType type;
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Found&) const = default;
};

/// The clock's rules over one type's frames, checked frame by frame.
struct Rules {
  bool any = false;
  std::int64_t latestArrival = 0;
  std::int64_t lastTime = 0;
  void Next(std::int64_t arrivalNs, std::int64_t timeNs) {
    const bool inOrder = !any || arrivalNs >= latestArrival;
    latestArrival = any ? std::max(latestArrival, arrivalNs) : arrivalNs;
    if (inOrder) Check(timeNs <= arrivalNs, "fitted time not after its arrival");
    Check(timeNs <= latestArrival, "fitted time not after the latest arrival");
    if (any) Check(timeNs >= lastTime, "fitted time never falls");
    any = true;
    lastTime = timeNs;
  }
};

/// The link counters of `bytes` as one read and the line's end after it, by the counters' rules
/// walked byte by byte: a header with a known type byte and all its bytes starts a frame,
/// intact when its check is right (its bytes are passed over) and failed otherwise; a cut one
/// at the end and every other byte belong to no frame.
tolvane::decode::LinkCounters PlainCounts(const std::vector<std::uint8_t>& bytes) {
  using namespace tolvane::decode;
  LinkCounters c;
  c.bytesReceived = bytes.size();
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t entry = bytes[i] == kFrameHeader && i + kTypeOffset < bytes.size()
                                   ? kFrameTypeTable[bytes[i + kTypeOffset]]
                                   : 0;
    const std::size_t length = entry ? FrameLength(static_cast<FrameType>(entry - 1)) : 0;
    if (bytes[i] == kFrameHeader &&
        (i + kTypeOffset >= bytes.size() || (entry != 0 && i + length > bytes.size()))) {
      c.noFrameBytes += bytes.size() - i;  // cut by the end: never came whole
      break;
    }
    if (entry != 0 && CheckByte(bytes.data() + i, length) == bytes[i + kCheckOffset]) {
      ++c.framesIntact[entry - 1];
      c.frameBytes += length;
      i += length;
      continue;
    }
    if (entry != 0) ++c.framesFailed[entry - 1];
    ++c.noFrameBytes;
    ++i;
  }
  return c;
}

bool SameCounts(const tolvane::decode::LinkCounters& a, const tolvane::decode::LinkCounters& b) {
  return a.bytesReceived == b.bytesReceived && a.framesIntact == b.framesIntact &&
         a.framesFailed == b.framesFailed && a.frameBytes == b.frameBytes &&
         a.noFrameBytes == b.noFrameBytes;
}

/// The next arrival: after `previous` by a fuzzed step, in wrapping arithmetic (so that every
/// int64 and every fall of time occurs).
std::int64_t Step(std::int64_t previous, std::uint64_t step) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The parts' sizes, the steps between their arrivals, then the bytes.
  std::vector<std::size_t> cuts;
  for (int k = in.Byte() % 8; k >= 0; --k) cuts.push_back(1 + in.Byte() % 200);
  std::vector<std::uint64_t> steps;
  const std::uint8_t stepKind = in.Byte();
  for (int k = in.Byte() % 8; k >= 0; --k) {
    switch (stepKind % 3) {
      case 0:  // reads some ms apart
        steps.push_back(static_cast<std::uint64_t>(in.Byte()) * 1'000'000u);
        break;
      case 1:  // anything, forward or back
        steps.push_back(static_cast<std::uint64_t>(in.U32()) | static_cast<std::uint64_t>(in.U32())
                                                                   << 32);
        break;
      default:  // small steps with a hostile start below
        steps.push_back(in.U16());
        break;
    }
  }
  std::int64_t start = 0;
  if (stepKind % 3 == 2) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    start = (stepKind & 8) ? kMax - 5'000'000 : std::numeric_limits<std::int64_t>::min();
  }
  const std::vector<std::uint8_t> bytes = tolvane::fuzz::LineBytes(in);

  // The reference: the capture frame scanner over the whole.
  std::vector<Found> reference;
  FrameScanner scanner(nullptr);
  scanner.Push(bytes, true, [&](const CaptureFrame& f) {
    reference.push_back({f.type, f.offset, {f.bytes.begin(), f.bytes.end()}});
    return true;
  });

  // One whole read.
  std::vector<Found> whole;
  const tolvane::decode::LinkCounters plain = PlainCounts(bytes);
  {
    FrameStream stream;
    stream.AddSink(FrameTypes::All(), [&](const Frame& f) {
      whole.push_back({f.type, f.offset, {f.bytes.begin(), f.bytes.end()}});
      Check(f.arrivalNs == start, "a whole read's arrival");
    });
    tolvane::decode::LinkCounters counters;
    LinkCount count(counters);
    count.Attach(stream);
    count.BeginRead(bytes.size(), 0);
    stream.Push(bytes, start);
    count.EndRead();
    count.EndLine();
    stream.Finish();
    Check(stream.HeldBytes() == 0 && stream.NextOffset() == bytes.size(), "all settled");
    Check(SameCounts(counters, plain), "the counters of one read count as the plain walk");
  }
  Check(whole == reference, "the stream finds the capture scanner's frames");

  // The same bytes in parts, each part at its own arrival.
  std::vector<Found> parts;
  std::array<Rules, tolvane::decode::kFrameTypeCount> rules{};
  FrameStream stream;
  std::vector<std::pair<std::uint64_t, std::int64_t>> partEnds;  // (end offset, arrival)
  std::size_t atPart = 0;
  stream.AddSink(FrameTypes::All(), [&](const Frame& f) {
    parts.push_back({f.type, f.offset, {f.bytes.begin(), f.bytes.end()}});
    const std::uint64_t last = f.offset + f.bytes.size() - 1;
    while (atPart < partEnds.size() && partEnds[atPart].first <= last) ++atPart;
    Check(atPart < partEnds.size() && f.arrivalNs == partEnds[atPart].second,
          "a frame arrives with the part of its last byte");
    rules[static_cast<std::size_t>(f.type)].Next(f.arrivalNs, f.timeNs);
  });
  tolvane::decode::LinkCounters counters;
  LinkCount count(counters);
  count.Attach(stream);
  std::size_t at = 0;
  std::int64_t arrival = start;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::size_t n = std::min(cuts[k % cuts.size()], bytes.size() - at);
    arrival = k == 0 ? start : Step(arrival, steps[k % steps.size()]);
    partEnds.emplace_back(at + n, arrival);
    count.BeginRead(n, static_cast<std::uint32_t>(k));
    stream.Push(std::span<const std::uint8_t>(bytes).subspan(at, n), arrival);
    count.EndRead();
    Check(stream.HeldBytes() < tolvane::decode::kMaxFrameLength, "at most a cut frame held");
    Check(counters.bytesReceived ==
              counters.frameBytes + counters.noFrameBytes + count.PendingBytes(),
          "every byte counted once");
    at += n;
  }
  count.EndLine();
  stream.Finish();
  Check(parts == reference, "the stream in parts finds the frames of the whole");
  Check(SameCounts(counters, plain), "the counters in parts count as the plain walk");
  for (std::size_t t = 0; t < tolvane::decode::kFrameTypeCount; ++t) {
    const ClockState s = stream.Clock(static_cast<tolvane::decode::FrameType>(t)).State();
    Check(s.periodNs >= 0 && s.segment.spreadNs >= 0 && s.latenessNs >= 0, "state in range");
    Check(!s.lastGap || s.lastGap->lengthNs >= 0, "a gap's length in range");
  }

  // A clock alone over a long run of the same steps, many frames to a read.
  FrameClock clock;
  Rules alone;
  std::int64_t now = start;
  const std::size_t perRead = 1 + cuts[0] % 16;
  for (std::size_t k = 0; k < 1500; ++k) {  // past a full window
    if (k % perRead == 0 && k > 0) now = Step(now, steps[(k / perRead) % steps.size()]);
    const FrameTime t = clock.Add(now);
    Check(t.arrivalNs == now, "the raw arrival kept");
    alone.Next(now, t.timeNs);
  }
  return 0;
}
