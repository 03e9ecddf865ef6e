/*
 * Asks stat for a file's present stamp and statfs for the kind of filesystem it lies on.
 */
#include "platform/file_stamp.h"

#include <QFile>

#include <sys/vfs.h>

namespace platform {

std::optional<FileStamp> fileStamp(const QString& path, bool* regular) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  // Reached after a successful stat; on failure the caller's flag keeps its old value.
  if (regular) *regular = S_ISREG(st.st_mode);
  return FileStamp::of(st);
}

bool changesAreSeen(const QString& path) {
  struct statfs fs;
  // A failed query counts as an unlisted filesystem.
  if (::statfs(QFile::encodeName(path).constData(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      return true;
    default: return false;
  }
}

}  // namespace platform
