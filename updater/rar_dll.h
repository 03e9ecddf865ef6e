#pragma once
// Extracting or testing a RAR archive entry by entry through the RAR extraction library. A
// damaged or unreadable archive, and every library failure known by its code, is fatal: a
// warning box titled "解压缩错误", then the program ends.
#include <QString>

#include <cstdint>

namespace mRarDll {

// mode 0 extracts every entry under destination, mode 1 tests every entry. True when the walk
// ended without a fatal code; false when the archive cannot be opened for a reason that is not
// fatal. Entries whose names would leave the destination, and links, are passed over.
bool ExtractRar(int32_t mode, const QString& archivePath, const QString& destination, const QString& password);

// Fatal for 11, 12, 13 and 15; nothing for other codes.
void ShowRarOpenError(int32_t code, const QString& archivePath);
// Fatal for 12 to 19; nothing for other codes.
void ShowRarProcessError(int32_t code);
[[noreturn]] void RarFatalError(const QString& text);

// Whether an entry may be written under destination: every part a plain name, no link on the
// way (parts that exist must be real folders, the target no link).
bool IsSafeEntry(const QString& destination, const QString& entryName);

}  // namespace mRarDll
