#pragma once
// What tells one state of a file from another without reading it, and whether a filesystem lets
// a cache rely on that. Nothing here fails: a file that cannot be looked at has no stamp.
//
//   if (auto now = platform::fileStamp(path); now && *now == kept) ...  // unchanged, as far as stat tells
//   if (!platform::changesAreSeen(path)) ...  // read the file afresh each time
#include <QString>

#include <sys/stat.h>

#include <optional>

namespace platform {

// A file's identity (device, inode) and what a change moves (size, modification and change time).
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};

  static FileStamp of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool sameFile(const FileStamp& o) const { return dev == o.dev && ino == o.ino; }
  bool operator==(const FileStamp& o) const {
    return sameFile(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The stamp of the file the path names now (links followed); nullopt when there is none.
// `regular`: set to whether it is a plain file.
std::optional<FileStamp> fileStamp(const QString& path, bool* regular = nullptr);

// True when the path lies on a local filesystem whose every change, by any program, shows at once
// in stat and to inotify (ext2/3/4, xfs, btrfs, tmpfs). On any other (FUSE, network shares, ...)
// another client's write can go unseen while stat answers from a cache, so nothing read from
// such a file may be kept for later.
bool changesAreSeen(const QString& path);

}  // namespace platform
