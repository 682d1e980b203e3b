// The receive tick's scan: finds frames in a read, applies them and moves the history on.
#include "decode/receive_tick.h"

#include <array>
#include <cstring>

#include "decode/readout_units.h"

namespace tolvane::decode {

void Receiver::Receive(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
  partOffset_ = 0;
  frameSeen_ = {};
  ReceivePart(bytes, true, nowMs);
}

void Receiver::ReceivePart(std::span<const std::uint8_t> bytes, bool last, std::uint32_t nowMs) {
  if (!bytes.empty()) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    if (!kept_.empty()) {
      // A frame cut by the previous read: scan its start together with this read.
      joined_.assign(kept_.begin(), kept_.end());
      joined_.insert(joined_.end(), bytes.begin(), bytes.end());
      data = joined_.data();
      size = joined_.size();
    }
    // A part before the last settles only the positions whose longest frame it holds whole.
    const std::size_t limit =
        last ? size : (size >= kMaxFrameLength ? size - kMaxFrameLength + 1 : 0);
    const std::size_t stop = Scan(data, size, limit);
    kept_.assign(data + stop, data + size);
    partOffset_ += stop;
  }
  if (!last) return;
  partOffset_ = 0;
  scanEndTime = nowMs;
  // Signed difference, so a wrap of the 32-bit counter still advances.
  const auto elapsed = static_cast<std::int32_t>(scanEndTime - lastDrawTime);
  if (elapsed > static_cast<std::int32_t>(kTimeAdvanceMs)) {
    history_.AdvanceRow(frameSeen_);
    ++timeRows_;
  }
  frameSeen_ = {};
}

void Receiver::DropKeptBytes() { kept_.clear(); }

std::size_t Receiver::Scan(const std::uint8_t* data, std::size_t size, std::size_t end) {
  const std::size_t spacing = rowSpacing > 0 ? static_cast<std::size_t>(rowSpacing) : 0;
  // Index in the whole read of data[0]: rows end at multiples of the spacing in the read.
  const std::uint64_t at = partOffset_;
  std::size_t i = 0;
  while (i < end) {
    if (data[i] == kFrameHeader) {
      if (i + kTypeOffset >= size) return i;  // type byte not read yet
      const std::uint8_t entry = kFrameTypeTable[data[i + kTypeOffset]];
      if (entry != 0 && !frameSeen_[entry - 1]) {
        const auto type = static_cast<FrameType>(entry - 1);
        const std::size_t length = FrameLength(type);
        if (i + length - 1 >= size) return i;  // frame runs past the read
        if (CheckByte(data + i, length) == data[i + kCheckOffset]) {
          Accept(type, data + i);
          frameSeen_[entry - 1] = true;
          i += length - 1;
        }
      }
    }
    if (spacing != 0 && at + i != 0 && (at + i) % spacing == 0) {
      history_.AdvanceRow(frameSeen_);
      frameSeen_ = {};
      ++byteCountRows_;
    }
    ++i;
    // Bytes that are neither a header nor a multiple of the spacing do nothing: skip them.
    if (i < end && data[i] != kFrameHeader) {
      std::size_t limit = end;
      if (spacing != 0) {
        const std::uint64_t boundary = (at + i + spacing - 1) / spacing * spacing - at;
        if (boundary < limit) limit = static_cast<std::size_t>(boundary);
      }
      const void* hit = std::memchr(data + i, kFrameHeader, limit - i);
      i = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : limit;
    }
  }
  return i;
}

void Receiver::StoreGroup(SampleGroup group, const std::uint8_t* fields) {
  const double x = DecodeInt16(fields[0], fields[1]);
  const double y = DecodeInt16(fields[2], fields[3]);
  const double z = DecodeInt16(fields[4], fields[5]);
  history_.Store(group, x, y, z);
  const int g = static_cast<int>(group);
  readouts_.SetCaption(g, 0, x);
  readouts_.SetCaption(g, 1, y);
  readouts_.SetCaption(g, 2, z);
  const int row = g + 1;
  const TextForm form = group == SampleGroup::Imu ? TextForm::Fixed2 : TextForm::Fixed3;
  readouts_.SetGrid2(row, 1, ReadoutValue(group, 0, x), form);
  readouts_.SetGrid2(row, 2, ReadoutValue(group, 1, y), form);
  readouts_.SetGrid2(row, 3, ReadoutValue(group, 2, z), form);
  if (group == SampleGroup::Imu) readouts_.CopyHeading();
}

void Receiver::Accept(FrameType type, const std::uint8_t* frame) {
  switch (type) {
    case FrameType::Combined:
      StoreGroup(SampleGroup::Imu, frame + kCombinedAngleOffset);
      StoreGroup(SampleGroup::Gyro, frame + kCombinedGyroOffset);
      StoreGroup(SampleGroup::Acc, frame + kCombinedAccOffset);
      break;
    case FrameType::Angle:
      StoreGroup(SampleGroup::Imu, frame + kTripleOffset);
      break;
    case FrameType::Gyro:
      StoreGroup(SampleGroup::Gyro, frame + kTripleOffset);
      break;
    case FrameType::Acc:
      StoreGroup(SampleGroup::Acc, frame + kTripleOffset);
      break;
    case FrameType::Mag:
      StoreGroup(SampleGroup::Mag, frame + kTripleOffset);
      break;
    case FrameType::PressTemp: {
      const std::uint8_t* p = frame + kPressureOffset;
      readouts_.SetGrid1(1, 1, DecodeInt32(p[0], p[1], p[2], p[3]), TextForm::General);
      const std::uint8_t* t = frame + kTemperatureOffset;
      readouts_.SetGrid1(2, 1, DecodeInt16(t[0], t[1]) / kTemperatureRawPerDegree,
                         TextForm::General);
      break;
    }
    case FrameType::Alt: {
      const std::uint8_t* a = frame + kAltitudeOffset;
      readouts_.SetGrid1(0, 1, DecodeInt32(a[0], a[1], a[2], a[3]) / kAltitudeRawPerMetre,
                         TextForm::Fixed2);
      break;
    }
  }
}

}  // namespace tolvane::decode
