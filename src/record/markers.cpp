// The markers file: its text form, its reader's checks and its safe write.
#include "record/markers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "decode/csv.h"
#include "record/capture_reader.h"

namespace tolvane::record {

namespace {

std::string FirstLine() {
  return std::string(kMarkersMagic) + " " + std::to_string(kMarkersVersion);
}

/// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not one (overlong forms,
/// surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < low || b(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string MarkersPathOf(const std::string& capturePath) {
  return NamesOfCapture(capturePath).bytes + kMarkersSuffix;
}

std::string FormatMarkers(std::vector<Marker> markers) {
  std::stable_sort(markers.begin(), markers.end(),
                   [](const Marker& a, const Marker& b) { return a.timeNs < b.timeNs; });
  std::string out = FirstLine() + "\n";
  for (const Marker& m : markers) {
    out += std::to_string(m.timeNs);
    out += '\t';
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m.text.size();) {
      const std::size_t n = Utf8Length(m.text, i);
      if (n == 0) {  // not UTF-8: the byte becomes U+FFFD
        if (kept + 3 > kMaxMarkerTextBytes) break;
        out += "\xEF\xBF\xBD";
        kept += 3;
        ++i;
        continue;
      }
      if (kept + n > kMaxMarkerTextBytes) break;
      const char c = m.text[i];
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\t') {
        out += "\\t";
      } else if (n == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
        out += ' ';  // line ends and other controls
      } else {
        out.append(m.text, i, n);
      }
      kept += n;
      i += n;
    }
    out += '\n';
  }
  return out;
}

std::optional<std::vector<Marker>> ParseMarkers(std::string_view text, const std::string& name,
                                                std::string& error) {
  std::vector<Marker> markers;
  std::size_t at = 0;
  std::size_t lineNumber = 0;
  const auto fail = [&](const std::string& what) {
    error = "'" + name + "' line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (lineNumber == 1) {
      const std::string_view magic = kMarkersMagic;
      if (line.starts_with(magic) && line.size() > magic.size() + 1 && line[magic.size()] == ' ' &&
          line != FirstLine()) {
        error = "'" + name + "' is markers format '" + std::string(line.substr(magic.size() + 1)) +
                "'; this program reads version " + std::to_string(kMarkersVersion);
        return std::nullopt;
      }
      if (line != FirstLine()) {
        error =
            "'" + name + "' is not a markers file (its first line is not '" + FirstLine() + "')";
        return std::nullopt;
      }
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return fail("no tab between the time and the text");
    const std::string_view number = line.substr(0, tab);
    std::int64_t ns = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), ns);
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() ||
        (number[0] == '-' && number.size() == 1)) {
      return fail("the time '" + std::string(number) + "' is not a whole number of nanoseconds");
    }
    if (ns < -kMaxRecordingNs || ns > kMaxRecordingNs) {
      return fail("the time " + std::string(number) + " ns lies beyond any recording's length");
    }
    Marker marker;
    marker.timeNs = ns;
    const std::string_view raw = line.substr(tab + 1);
    for (std::size_t i = 0; i < raw.size();) {
      const char c = raw[i];
      if (c == '\\') {
        if (i + 1 < raw.size() && raw[i + 1] == '\\') {
          marker.text += '\\';
        } else if (i + 1 < raw.size() && raw[i + 1] == 't') {
          marker.text += '\t';
        } else {
          return fail("a backslash that is neither \\\\ nor \\t");
        }
        i += 2;
        continue;
      }
      const std::size_t n = Utf8Length(raw, i);
      if (n == 0) return fail("the text is not UTF-8");
      if (n == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
        return fail("a control character in the text");
      }
      marker.text.append(raw, i, n);
      i += n;
    }
    if (marker.text.size() > kMaxMarkerTextBytes) {
      return fail("a text longer than " + std::to_string(kMaxMarkerTextBytes) + " bytes");
    }
    markers.push_back(std::move(marker));
  }
  if (lineNumber == 0) {
    error = "'" + name + "' is empty, not a markers file";
    return std::nullopt;
  }
  std::stable_sort(markers.begin(), markers.end(),
                   [](const Marker& a, const Marker& b) { return a.timeNs < b.timeNs; });
  return markers;
}

MarkersRead ReadMarkersFile(const std::string& path) {
  MarkersRead result;
  // Non-blocking, so that a FIFO under the name cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    result.found = true;
    result.error = "cannot read '" + path + "': " + std::strerror(errno);
    return result;
  }
  result.found = true;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    result.error = "cannot read '" + path + "': " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result.error = "'" + path + "' is not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxMarkersBytes) {
    result.error = "'" + path + "' is larger than " + std::to_string(kMaxMarkersBytes >> 20) +
                   " MiB, too large for a markers file";
  } else {
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.error = "cannot read '" + path + "': " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxMarkersBytes) {
        result.error = "'" + path + "' is too large for a markers file";
        break;
      }
    }
  }
  ::close(fd);
  if (!result.error.empty()) return result;
  std::string error;
  if (auto markers = ParseMarkers(text, path, error)) {
    result.markers = std::move(*markers);
  } else {
    result.error = error;
  }
  return result;
}

bool WriteMarkersFile(const std::string& path, const std::vector<Marker>& markers,
                      const std::vector<InputFile>& inputs, std::string& error) {
  return WriteWholeFile(path, FormatMarkers(markers), inputs, error);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string MarkerJson(const Marker& marker) {
  return "{\"time_s\":" + decode::FormatSeconds(marker.timeNs) +
         ",\"text\":" + JsonString(marker.text) + "}";
}

}  // namespace tolvane::record
