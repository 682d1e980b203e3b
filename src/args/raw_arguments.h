// Command-line arguments and file names kept byte for byte through Qt strings.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace tolvane::args {

/// `bytes` (a file name or an argument, as the system holds it) as text that keeps every byte:
/// valid UTF-8 is decoded as it is, and each byte that is not part of valid UTF-8 becomes the
/// lone code unit U+DC80 + (byte - 0x80), which no valid text holds. `ArgumentBytes` gives the
/// bytes back exactly; Qt's own decoding (QFile::decodeName, QString::fromLocal8Bit) turns every
/// such byte into U+FFFD and loses the name.
QString ArgumentText(std::string_view bytes);

/// The bytes of `text`: UTF-8, and each lone U+DC80..U+DCFF made by `ArgumentText` as the byte
/// it stands for. Any other lone surrogate becomes U+FFFD's bytes.
std::string ArgumentBytes(const QString& text);

/// `argv[0]` to `argv[argc - 1]`, each through `ArgumentText`.
QStringList ArgumentList(int argc, const char* const* argv);

}  // namespace tolvane::args
