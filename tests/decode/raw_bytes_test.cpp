// The raw view's ring of the last 4 KiB and its rows of hex with the frame headers marked.
#include "decode/raw_bytes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "decode/frame_format.h"
#include "sim/frame_encoder.h"

namespace tolvane::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Counting(std::size_t n, std::size_t from = 0) {
  Bytes out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>((from + k) * 7 % 251);
  return out;
}

TEST(ByteRing, KeepsTheLast4KiBInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;  // sizes, of one counting stream
  };
  const std::vector<Case> cases{
      {"under capacity", {100, 200}},
      {"exactly full", {4096}},
      {"wraps in pieces", {3000, 3000, 1, 4095}},
      {"one read larger than the ring", {10, 10000}},
      {"empty reads", {0, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteRing ring;
    Bytes all;
    for (std::size_t n : c.appends) {
      const Bytes read = Counting(n, all.size());
      ring.Append(read);
      all.insert(all.end(), read.begin(), read.end());
    }
    EXPECT_EQ(ring.Total(), all.size());
    const std::size_t keep = std::min<std::size_t>(all.size(), ByteRing::kCapacity);
    EXPECT_EQ(ring.Size(), keep);
    EXPECT_EQ(ring.Snapshot(), Bytes(all.end() - static_cast<std::ptrdiff_t>(keep), all.end()));
  }
}

TEST(HexRows, RowsOfSixteenWithHeadersMarked) {
  // Stream offset 5 onward: 13 bytes of filler, then at offset 18 an intact Angle frame
  // (offsets 18..28), a broken Gyro frame at 29 (29..39), a header at 40 whose Mag frame is
  // cut by the end of the bytes.
  Bytes bytes(13, 0x00);
  const Bytes angle = sim::EncodeTriple(FrameType::Angle, 1234, -100, 9000);
  Bytes gyro = sim::EncodeTriple(FrameType::Gyro, 5, 6, 7);
  gyro[6] ^= 0x01;
  bytes.insert(bytes.end(), angle.begin(), angle.end());
  bytes.insert(bytes.end(), gyro.begin(), gyro.end());
  bytes.insert(bytes.end(), {kFrameHeader, 0x00, 0x73, 0x00});
  const std::vector<HexRow> rows = HexRows(bytes, 5);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].offset, 0u);
  EXPECT_EQ(rows[0].first, 5u);
  EXPECT_EQ(rows[0].bytes.size(), 11u);
  EXPECT_EQ(rows[1].offset, 16u);
  EXPECT_EQ(rows[1].first, 0u);
  EXPECT_EQ(rows[1].bytes.size(), 16u);
  EXPECT_EQ(rows[2].offset, 32u);
  EXPECT_EQ(rows[2].bytes.size(), 12u);
  EXPECT_EQ(rows[2].bytes.back(), 0x00);
  EXPECT_EQ(rows[0].intact | rows[0].failed, 0);
  EXPECT_EQ(rows[1].intact, 1 << 2);              // offset 18
  EXPECT_EQ(rows[1].failed, 1 << 13);             // offset 29
  EXPECT_EQ(rows[2].intact | rows[2].failed, 0);  // the cut Mag frame at 40

  // A header inside an intact frame whose own frame fails is not marked; its frame is.
  const Bytes inner = sim::EncodeTriple(FrameType::Angle, 0x00A7, 0x0070, 1);
  const std::vector<HexRow> one = HexRows(inner, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].intact, 1);
  EXPECT_EQ(one[0].failed, 0);
}

}  // namespace
}  // namespace tolvane::decode
