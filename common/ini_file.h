#pragma once
// Profile (INI) files as the system's platform reads and writes them: GBK bytes on disk, section
// and key names without regard to case, values trimmed, a 256-byte read buffer, no write into a
// missing file, every other line kept byte for byte.
#include <QString>

namespace Module1 {

// The value of a key; "" for a missing file, section or key. At most 255 bytes of value come
// back, never a split double-byte character.
QString ReadIniValue(const QString& file, const QString& section, const QString& key);

// Writes a key into an existing file (the value cut to 256 characters). False when the file
// does not exist, the value, section or key would break the file's lines, or the write fails.
bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value);

}  // namespace Module1

namespace common::ini {

// The same reader with another buffer limit (for values the system keeps longer than 255 bytes).
QString readValue(const QString& file, const QString& section, const QString& key, int maxBytes);
// The same writer without the 256-character cut.
bool writeValue(const QString& file, const QString& section, const QString& key, const QString& value, int maxChars);

}  // namespace common::ini
