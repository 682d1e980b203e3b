// Arguments and file names as text and back, with every byte that is not UTF-8 kept.
#include "args/raw_arguments.h"

namespace tolvane::args {
namespace {

/// The first unit of the escapes: byte 0x80 + n is U+DC80 + n.
constexpr char16_t kEscapeBase = 0xDC00;

/// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when it is not
/// one: overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t ValidSequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // no overlong forms
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

QString ArgumentText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The longest valid run at once, then one escaped byte.
    std::size_t end = at;
    while (end < bytes.size()) {
      const std::size_t n = ValidSequence(bytes.substr(end));
      if (n == 0) break;
      end += n;
    }
    if (end > at) {
      text += QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(end - at));
      at = end;
    }
    if (at < bytes.size()) {
      text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at])));
      ++at;
    }
  }
  return text;
}

std::string ArgumentBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  qsizetype at = 0;
  while (at < text.size()) {
    // The longest run without an escape, encoded as UTF-8, then one escape as its byte.
    qsizetype end = at;
    while (end < text.size()) {
      const char16_t unit = text[end].unicode();
      const bool lowSurrogate = unit >= 0xDC00 && unit <= 0xDFFF;
      const bool paired = lowSurrogate && end > 0 && text[end - 1].isHighSurrogate();
      if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF && !paired) break;
      ++end;
    }
    bytes += text.mid(at, end - at).toStdString();
    at = end;
    if (at < text.size()) {
      bytes += static_cast<char>(text[at].unicode() - kEscapeBase);
      ++at;
    }
  }
  return bytes;
}

QStringList ArgumentList(int argc, const char* const* argv) {
  QStringList list;
  for (int i = 0; i < argc; ++i) list << ArgumentText(argv[i]);
  return list;
}

}  // namespace tolvane::args
