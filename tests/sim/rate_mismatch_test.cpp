// A line whose ends disagree on the rate: what the receiving UART samples, and that no frame
// ever passes its check in what it reads.
#include "sim/rate_mismatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"

namespace tolvane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Intact frames at any position, whatever lies before them: more than any reader finds.
int IntactFramesAnywhere(const Bytes& bytes) {
  int count = 0;
  for (std::size_t pos = 0; pos < bytes.size(); ++pos)
    if (decode::RecogniseFrame(bytes, pos).kind == decode::Recognition::Frame) ++count;
  return count;
}

TEST(RateMismatch, TheReceiverReadsWhatItsUartSamples) {
  struct Case {
    const char* name;
    Bytes sent;
    double senderBaud, receiverBaud;
    Bytes want;
  };
  const Case cases[] = {
      // Twice as fast: the start bit fills the first two samples' window, d0 reads it as 0.
      {"0xFF read twice as fast", {0xFF, 0xFF}, 9600, 19200, {0xFE, 0xFE}},
      // Half as fast: samples at sender bits 3, 5, ... 17; bit 9 is the first stop bit.
      {"two 0x00 read half as fast", {0x00, 0x00}, 9600, 4800, {0x08}},
      {"within a UART's tolerance", {'A', 'B', 'C'}, 115200, 116000, {'A', 'B', 'C'}},
      {"nothing sent", {}, 115200, 9600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateMismatch line;
    Bytes out;
    line.Garble(c.sent, c.senderBaud, c.receiverBaud, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(RateMismatch, NoFramePassesItsCheckAtAnyWrongRate) {
  FrameMix mix;
  mix[decode::FrameType::Combined] = 50;
  const Bytes sent = BuildStream(MotionModel(5), mix, 2.0);
  ASSERT_GT(IntactFramesAnywhere(sent), 500);

  struct Case {
    double senderBaud, receiverBaud;
  };
  const Case cases[] = {{115200, 9600}, {9600, 115200},   {115200, 57600}, {115200, 230400},
                        {921600, 4800}, {115200, 116000}, {115200, 115201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.senderBaud) + " read at " + std::to_string(c.receiverBaud));
    RateMismatch line;
    Bytes out;
    // In pieces of changing size, as the simulator writes.
    for (std::size_t at = 0, k = 0; at < sent.size(); ++k) {
      const std::size_t n = std::min(sent.size() - at, 1 + (k * 97) % 700);
      line.Garble(std::span(sent).subspan(at, n), c.senderBaud, c.receiverBaud, out);
      at += n;
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(IntactFramesAnywhere(out), 0);

    // The same pieces give the same bytes.
    RateMismatch again;
    Bytes second;
    for (std::size_t at = 0, k = 0; at < sent.size(); ++k) {
      const std::size_t n = std::min(sent.size() - at, 1 + (k * 97) % 700);
      again.Garble(std::span(sent).subspan(at, n), c.senderBaud, c.receiverBaud, second);
      at += n;
    }
    EXPECT_EQ(second, out);

    if (c.receiverBaud / c.senderBaud > 0.99 && c.receiverBaud / c.senderBaud < 1.01) {
      // Near the rate a UART reads nearly every byte right; only the guard stops the frames.
      ASSERT_EQ(out.size(), sent.size());
      std::size_t same = 0;
      for (std::size_t i = 0; i < sent.size(); ++i) same += out[i] == sent[i];
      EXPECT_GT(same, sent.size() * 9 / 10);
    }
  }
}

// A frame whose start went out at the right rate and whose end at a wrong one, or whose
// pieces were garbled apart, must not come together as an intact frame.
TEST(RateMismatch, NoFrameFormsAcrossPiecesOrTheSwitch) {
  const Bytes frame = EncodeTriple(decode::FrameType::Angle, 1234, -100, 9000);
  ASSERT_EQ(IntactFramesAnywhere(frame), 1);
  const std::span<const std::uint8_t> head(frame.data(), 6), rest(frame.data() + 6, 5);

  RateMismatch switched;
  Bytes read(head.begin(), head.end());
  switched.Pass(head);
  switched.Garble(rest, 115200, 115300, read);
  EXPECT_EQ(read.size(), frame.size());
  EXPECT_EQ(IntactFramesAnywhere(read), 0);

  RateMismatch pieces;
  Bytes out;
  pieces.Garble(head, 115200, 115300, out);
  pieces.Garble(rest, 115200, 115300, out);
  EXPECT_EQ(out.size(), frame.size());
  EXPECT_EQ(IntactFramesAnywhere(out), 0);
}

}  // namespace
}  // namespace tolvane::sim
