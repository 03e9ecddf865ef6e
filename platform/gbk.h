#pragma once
// GBK (code page 936): the code page of profile files, appended text files and the digest's
// character codes. Conversion is strict unless the caller asks for the lenient form.
#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::gbk {

// Strict: nullopt when a character has no GBK form.
std::optional<QByteArray> encode(const QString& text);
// Lenient: characters without a GBK form become '?', as the system's ANSI conversion does.
QByteArray encodeLossy(const QString& text);

// Strict: nullopt when the bytes are not valid GBK.
std::optional<QString> decode(const QByteArray& bytes);
// Lenient: invalid bytes become U+FFFD.
QString decodeLossy(const QByteArray& bytes);

// The CP936 code of one UTF-16 unit: a single-byte code (0..0x80), or the double-byte code
// lead*256+trail. A unit CP936 cannot represent (a lone surrogate, a character outside the code
// page) gives the code of '?' (63).
unsigned codeOf(char16_t unit);

// Bytes of the character that starts at `at`: 2 for a lead byte (0x81-0xFE) with a byte after
// it, else 1. A trail byte can be any of 0x40-0xFE, '[', ']' and '\\' among them.
qsizetype charLength(const QByteArray& bytes, qsizetype at);

// Length of the longest prefix of at most maxBytes bytes that does not split a double-byte
// character.
qsizetype prefixWithoutSplit(const QByteArray& bytes, qsizetype maxBytes);

}  // namespace platform::gbk
