#include "platform/durable_move.h"

#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::optional<FileStamp> failed(int error) {
  errno = error;
  return std::nullopt;
}

// A folder's entries on the disk. Some filesystems cannot sync a folder at all and say so; there
// the rename is as durable as they make it.
bool syncFolder(int dir) {
  if (::fsync(dir) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool writeAll(int fd, const char* data, ssize_t n) {
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, static_cast<size_t>(n - done));
    if (w < 0 && errno != EINTR) return false;
    if (w > 0) done += w;
  }
  return true;
}

bool copyAll(int in, int out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(out, buf.data(), n)) return false;
  }
}

// A synced copy of `in` beside `name` in `dir`, renamed over `name` once whole.
std::optional<FileStamp> copyOver(int in, const struct stat& ss, int dir, const QByteArray& name) {
  QByteArray tmp;
  Fd out;
  for (int attempt = 0; !out.ok() && attempt < 100; ++attempt) {
    tmp = "." + name + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    out = Fd(::openat(dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok() && errno != EEXIST) return std::nullopt;
  }
  if (!out.ok()) return failed(EEXIST);
  const struct timespec times[2] = {ss.st_atim, ss.st_mtim};
  struct stat made;
  const bool whole = copyAll(in, out.get()) && ::fchmod(out.get(), ss.st_mode & 01777) == 0 &&
                     ::futimens(out.get(), times) == 0 && ::fdatasync(out.get()) == 0 &&
                     ::renameat(dir, tmp.constData(), dir, name.constData()) == 0;
  if (!whole) {
    const int e = errno;
    ::unlinkat(dir, tmp.constData(), 0);
    return failed(e);
  }
  // The rename changed the file's change time: its identity is taken after it.
  if (::fstat(out.get(), &made) != 0 || ::close(out.release()) != 0 || !syncFolder(dir)) return std::nullopt;
  return FileStamp::of(made);
}

}  // namespace

std::optional<FileStamp> identityOf(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}

std::optional<FileStamp> moveDurably(const QString& source, const QString& target) {
  const QFileInfo from(source), to(target);
  const QByteArray sourceName = QFile::encodeName(from.fileName()), targetName = QFile::encodeName(to.fileName());
  if (sourceName.isEmpty() || targetName.isEmpty()) return failed(EINVAL);
  const Fd sourceDir(::open(QFile::encodeName(from.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sourceDir.ok()) return std::nullopt;
  // Not blocking: a fifo in the file's place must not hold the move.
  const Fd in(
      ::openat(sourceDir.get(), sourceName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat ss;
  if (!in.ok() || ::fstat(in.get(), &ss) != 0) return std::nullopt;
  if (!S_ISREG(ss.st_mode)) return failed(EINVAL);
  errno = 0;
  if (!QDir().mkpath(to.absolutePath())) return failed(errno ? errno : ENOTDIR);
  const Fd dir(::open(QFile::encodeName(to.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat ds;
  if (!dir.ok() || ::fstat(dir.get(), &ds) != 0) return std::nullopt;
  if (ds.st_dev == ss.st_dev) {
    if (::fdatasync(in.get()) != 0) return std::nullopt;
    if (::renameat(sourceDir.get(), sourceName.constData(), dir.get(), targetName.constData()) == 0) {
      struct stat moved;
      if (::fstatat(dir.get(), targetName.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
      // Only the file that was opened counts: another one swapped in under the name is no move.
      if (moved.st_dev != ss.st_dev || moved.st_ino != ss.st_ino) return failed(ESTALE);
      if (!syncFolder(dir.get())) return std::nullopt;
      return FileStamp::of(moved);
    }
    if (errno != EXDEV) return std::nullopt;  // one device, two mounts: copied as below
  }
  return copyOver(in.get(), ss, dir.get(), targetName);
}

}  // namespace platform
