// Writes capture files for tests: the bytes file and a times file laid out as
// docs/capture-format.md says, byte by byte, independent of the project's writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testsupport {

/// One times record: the bytes file's size after the block, and the block's time in ns.
struct TimesRecord {
  std::uint64_t end;
  std::int64_t timeNs;
};

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

/// The 32-byte header and the records, as the times file holds them.
inline std::string TimesFileBytes(std::uint32_t baud, std::int64_t wallStartNs,
                                  const std::vector<TimesRecord>& records,
                                  std::string magic = "TLVTIMES", std::uint32_t version = 1) {
  std::string out = magic;
  out.resize(8, '\0');
  PutLe(out, version, 4);
  PutLe(out, baud, 4);
  PutLe(out, static_cast<std::uint64_t>(wallStartNs), 8);
  PutLe(out, 0, 8);
  for (const auto& r : records) {
    PutLe(out, r.end, 8);
    PutLe(out, static_cast<std::uint64_t>(r.timeNs), 8);
  }
  return out;
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

/// Writes `bytes` to `path` and a times file beside it (`path` + ".times").
inline void WriteCapture(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::uint32_t baud, std::int64_t wallStartNs,
                         const std::vector<TimesRecord>& records) {
  WriteFileBytes(path, bytes);
  WriteFileBytes(path + ".times", TimesFileBytes(baud, wallStartNs, records));
}

}  // namespace tolvane::testsupport
