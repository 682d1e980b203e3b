// The capture's two files, defined once (docs/capture-format.md): the bytes file NAME and the
// times file NAME.times beside it, the times file's header and records, and how a name given
// for either file names both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::record {

/// The times file's name is the bytes file's with this added.
inline constexpr char kTimesSuffix[] = ".times";
inline constexpr std::size_t kTimesSuffixLength = sizeof kTimesSuffix - 1;

/// Whether `path` names a times file: it ends in ".times" after at least one other character
/// (".times" alone is a bytes file).
bool IsTimesName(const std::string& path);
/// The times file beside the bytes file `bytesPath`: `bytesPath` + ".times".
std::string TimesNameFor(const std::string& bytesPath);
/// Both files of the capture that `path` names, by either of them: NAME or NAME.times.
struct CaptureFileNames {
  std::string bytes;
  std::string times;
};
CaptureFileNames NamesOfCapture(const std::string& path);

/// The times file's layout; every number little-endian. A header, then one record per block.
inline constexpr char kTimesMagic[8] = {'T', 'L', 'V', 'T', 'I', 'M', 'E', 'S'};
inline constexpr std::uint32_t kTimesVersion = 1;
inline constexpr std::size_t kTimesHeaderSize = 32;
inline constexpr std::size_t kTimesRecordSize = 16;
/// The header's fields, as byte offsets: the magic (8 bytes), the format version (u32), the
/// line's rate in baud at the start (u32, 0: not known), the recording's wall-clock start in ns
/// since 1970 (i64); then 8 reserved bytes, 0.
inline constexpr std::size_t kTimesVersionAt = 8;
inline constexpr std::size_t kTimesLineRateAt = 12;
inline constexpr std::size_t kTimesWallStartAt = 16;
/// A record's fields, as byte offsets: `end`, the bytes file's size after the block (u64), and
/// `time`, when the block was read, in ns of a monotonic clock since the start (i64).
inline constexpr std::size_t kRecordEndAt = 0;
inline constexpr std::size_t kRecordTimeAt = 8;

/// What a times header says besides its magic.
struct TimesHeader {
  std::uint32_t version = kTimesVersion;
  std::uint32_t lineRate = 0;
  std::int64_t wallStartNs = 0;
};
/// The header's `kTimesHeaderSize` bytes, magic first, at `out`.
void EncodeTimesHeader(const TimesHeader& header, std::uint8_t* out);
/// Whether the `kTimesHeaderSize` bytes at `in` start with the magic.
bool HasTimesMagic(const std::uint8_t* in);
/// The fields of the header at `in` (its magic not looked at).
TimesHeader DecodeTimesHeader(const std::uint8_t* in);

/// One record: the bytes [previous end, `end`) were read at `timeNs`.
void EncodeTimesRecord(std::uint64_t end, std::int64_t timeNs, std::uint8_t* out);
void DecodeTimesRecord(const std::uint8_t* in, std::uint64_t& end, std::int64_t& timeNs);

}  // namespace tolvane::record
