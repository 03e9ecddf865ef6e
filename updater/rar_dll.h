#pragma once
// Extracting or testing a RAR archive entry by entry through the RAR extraction library. A
// damaged or unreadable archive, and every library failure known by its code, is fatal: a
// warning box titled "解压缩错误", then the program ends.
#include <QString>

#include <cstdint>

namespace mRarDll {

// mode 0 extracts every entry under destination, mode 1 tests every entry. True when the walk
// reached the end of the archive with every entry done; false when the archive cannot be opened
// for a reason that is not fatal, an entry failed with a code that is not fatal (the walk stops
// at a missing or wrong password), an entry was refused, or the walk ended on anything but the
// end of the archive. Entries that would leave the destination, go through or be a link, or
// replace the archive itself are refused and passed over (platform/rar).
bool ExtractRar(int32_t mode, const QString& archivePath, const QString& destination, const QString& password);

// Fatal for 11, 12, 13 and 15; nothing for other codes.
void ShowRarOpenError(int32_t code, const QString& archivePath);
// Fatal for 12 to 19; nothing for other codes.
void ShowRarProcessError(int32_t code);
[[noreturn]] void RarFatalError(const QString& text);

}  // namespace mRarDll
