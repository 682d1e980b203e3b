// The capture's names and the times file's encoding.
#include "record/capture_format.h"

#include <cstring>

namespace tolvane::record {
namespace {

void Store(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Load(const std::uint8_t* at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

}  // namespace

bool IsTimesName(const std::string& path) {
  return path.size() > kTimesSuffixLength &&
         path.compare(path.size() - kTimesSuffixLength, kTimesSuffixLength, kTimesSuffix) == 0;
}

std::string TimesNameFor(const std::string& bytesPath) { return bytesPath + kTimesSuffix; }

CaptureFileNames NamesOfCapture(const std::string& path) {
  if (IsTimesName(path)) return {path.substr(0, path.size() - kTimesSuffixLength), path};
  return {path, TimesNameFor(path)};
}

void EncodeTimesHeader(const TimesHeader& header, std::uint8_t* out) {
  std::memset(out, 0, kTimesHeaderSize);
  std::memcpy(out, kTimesMagic, sizeof kTimesMagic);
  Store(out + kTimesVersionAt, header.version, 4);
  Store(out + kTimesLineRateAt, header.lineRate, 4);
  Store(out + kTimesWallStartAt, static_cast<std::uint64_t>(header.wallStartNs), 8);
}

bool HasTimesMagic(const std::uint8_t* in) {
  return std::memcmp(in, kTimesMagic, sizeof kTimesMagic) == 0;
}

TimesHeader DecodeTimesHeader(const std::uint8_t* in) {
  TimesHeader header;
  header.version = static_cast<std::uint32_t>(Load(in + kTimesVersionAt, 4));
  header.lineRate = static_cast<std::uint32_t>(Load(in + kTimesLineRateAt, 4));
  header.wallStartNs = static_cast<std::int64_t>(Load(in + kTimesWallStartAt, 8));
  return header;
}

void EncodeTimesRecord(std::uint64_t end, std::int64_t timeNs, std::uint8_t* out) {
  Store(out + kRecordEndAt, end, 8);
  Store(out + kRecordTimeAt, static_cast<std::uint64_t>(timeNs), 8);
}

void DecodeTimesRecord(const std::uint8_t* in, std::uint64_t& end, std::int64_t& timeNs) {
  end = Load(in + kRecordEndAt, 8);
  timeNs = static_cast<std::int64_t>(Load(in + kRecordTimeAt, 8));
}

}  // namespace tolvane::record
