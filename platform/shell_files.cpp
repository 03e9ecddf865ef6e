#include "platform/shell_files.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::shellfiles {
namespace {

using Bytes = QByteArray;
using namespace result;

std::function<bool(const QString&)>& hookSlot() {
  static std::function<bool(const QString&)> hook;
  return hook;
}

bool faulted(const Bytes& p) {
  const auto& h = hookSlot();
  return h && h(QFile::decodeName(p));
}

int32_t fromErrno(int e) {
  switch (e) {
  case 0: return Ok;
  case ENOENT:
  case ENOTDIR: return NotFound;
  case EACCES:
  case EPERM:
  case EROFS:
  case EBUSY:
  case ETXTBSY: return AccessDenied;
  case ENOSPC:
  case EDQUOT: return DiskFull;
  case EEXIST:
  case ENOTEMPTY: return AlreadyExists;
  default: return Unknown;
  }
}

// Each change on disk goes through one of these, so that the fault hook sees it.
int32_t doUnlink(const Bytes& p) { return faulted(p) ? AccessDenied : ::unlink(p.constData()) == 0 ? Ok : fromErrno(errno); }
int32_t doRmdir(const Bytes& p) { return faulted(p) ? AccessDenied : ::rmdir(p.constData()) == 0 ? Ok : fromErrno(errno); }
int32_t doMkdir(const Bytes& p, mode_t mode) {
  return faulted(p) ? AccessDenied : ::mkdir(p.constData(), mode) == 0 ? Ok : fromErrno(errno);
}
int32_t doRename(const Bytes& from, const Bytes& to, int& err) {
  err = 0;
  if (faulted(from) || faulted(to)) return AccessDenied;
  if (::rename(from.constData(), to.constData()) == 0) return Ok;
  err = errno;
  return fromErrno(err);
}

Bytes join(const Bytes& dir, const Bytes& name) { return dir == "/" ? "/" + name : dir + '/' + name; }
Bytes baseName(const Bytes& p) { return p.mid(p.lastIndexOf('/') + 1); }
Bytes parentOf(const Bytes& p) {
  const qsizetype i = p.lastIndexOf('/');
  return i <= 0 ? Bytes("/") : p.left(i);
}

bool isDirFollowing(const Bytes& p) {
  struct stat st;
  return ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

Bytes canonical(const Bytes& p) {
  char buf[PATH_MAX];
  return ::realpath(p.constData(), buf) ? Bytes(buf) : Bytes();
}

int32_t entriesOf(const Bytes& dir, std::vector<Bytes>& out) {
  out.clear();
  DIR* d = ::opendir(dir.constData());
  if (!d) return fromErrno(errno);
  while (dirent* e = ::readdir(d)) {
    const Bytes name(e->d_name);
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return Ok;
}

// '*' and '?' without regard to case; "*.*" means every name, as on Windows.
bool wildcardMatch(const QString& name, const QString& pattern) {
  if (pattern == QLatin1String("*.*")) return true;
  qsizetype n = 0, p = 0, starP = -1, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP >= 0) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An absolute, cleaned path in '/' form; the exact name first, then letter case aside.
QString absolute(const QString& path, bool forCreate) {
  QString p = QDir::cleanPath(QDir::current().absoluteFilePath(toSlashes(path)));
  if (QFileInfo::exists(p) || QFileInfo(p).isSymLink() || p == "/") return p;
  const auto found = forCreate ? resolveNoCaseForCreate("/", p.mid(1)) : resolveNoCase("/", p.mid(1));
  return found ? *found : p;
}

struct Sources {
  int32_t error = Ok;
  bool pattern = false;
  Bytes folder;  // a pattern's folder
  std::vector<Bytes> items;
};

Sources parseSources(const QString& source) {
  Sources s;
  if (source.isEmpty()) {
    s.error = InvalidPath;
    return s;
  }
  const QString slashed = toSlashes(source);
  const QString last = fileNameOf(slashed);
  if (last.contains('*') || last.contains('?')) {
    s.pattern = true;
    const QString folder = slashed.left(slashed.size() - last.size());
    s.folder = QFile::encodeName(absolute(folder.isEmpty() ? QStringLiteral(".") : folder, false));
    std::vector<Bytes> names;
    if (!isDirFollowing(s.folder) || (s.error = entriesOf(s.folder, names)) != Ok) {
      if (s.error == Ok) s.error = NotFound;
      return s;
    }
    for (const Bytes& n : names)
      if (wildcardMatch(QFile::decodeName(n), last)) s.items.push_back(join(s.folder, n));
    return s;
  }
  const Bytes item = QFile::encodeName(absolute(slashed, false));
  struct stat st;
  if (::lstat(item.constData(), &st) != 0) s.error = NotFound;
  s.items.push_back(item);
  return s;
}

struct Target {
  int32_t error = Ok;
  Bytes path;
  bool folder = false;  // the sources go inside it
};

Target parseTarget(const QString& target, const Sources& s) {
  Target t;
  if (target.isEmpty()) {
    t.error = InvalidPath;
    return t;
  }
  const QString slashed = toSlashes(target);
  t.path = QFile::encodeName(absolute(slashed, true));
  t.folder = s.pattern || slashed.endsWith('/') || isDirFollowing(t.path);
  return t;
}

int32_t makePath(const Bytes& p) {
  if (isDirFollowing(p)) return Ok;
  if (p != "/") {
    if (const int32_t rc = makePath(parentOf(p)); rc != Ok) return rc;
  }
  struct stat st;
  if (::lstat(p.constData(), &st) == 0) return FolderOntoFile;
  return doMkdir(p, 0777);
}

bool isInside(const Bytes& dest, const Bytes& sourceFolder) {
  const Bytes src = canonical(sourceFolder);
  const Bytes parent = canonical(parentOf(dest));
  if (src.isEmpty() || parent.isEmpty()) return false;
  const Bytes d = join(parent, baseName(dest));
  return d == src || d.startsWith(src == "/" ? src : src + '/');
}

void keepTimes(int fd, const Bytes& path, const struct stat& st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (fd >= 0)
    ::futimens(fd, times);
  else
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

constexpr mode_t kKeptMode = 01777;  // permissions and the sticky bit; never set-id bits

int32_t copyBytes(int in, int out) {
  bool plain = false;
  char buf[1 << 16];
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
        plain = true;
        continue;
      }
    } else {
      n = ::read(in, buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno != EINTR) return fromErrno(errno);
        if (w > 0) done += w;
      }
    }
    if (n == 0) return Ok;
    if (n < 0 && errno != EINTR) return fromErrno(errno);
  }
}

// Writes a temporary file beside the target and renames it over, so that a failed copy never
// leaves a cut-off target and a link at the target is replaced, not written through.
int32_t copyFile(const Bytes& s, const struct stat& ss, const Bytes& d) {
  if (faulted(d)) return AccessDenied;
  const int in = ::open(s.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return fromErrno(errno);
  Bytes tmp = join(parentOf(d), "." + baseName(d) + ".XXXXXX");
  const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return fromErrno(e);
  }
  int32_t rc = copyBytes(in, out);
  ::close(in);
  if (rc == Ok && ::fchmod(out, ss.st_mode & kKeptMode) != 0) rc = fromErrno(errno);
  if (rc == Ok) keepTimes(out, {}, ss);
  if (::close(out) != 0 && rc == Ok) rc = fromErrno(errno);
  if (rc == Ok && ::rename(tmp.constData(), d.constData()) != 0) rc = fromErrno(errno);
  if (rc != Ok) ::unlink(tmp.constData());
  return rc;
}

int32_t copyItem(const Bytes& s, const Bytes& d) {
  struct stat ss, ds;
  if (::lstat(s.constData(), &ss) != 0) return fromErrno(errno);
  const bool dExists = ::lstat(d.constData(), &ds) == 0;
  if (dExists && ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) return SameFile;
  if (S_ISDIR(ss.st_mode)) {
    if (isInside(d, s)) return TargetInsideSource;
    bool created = false;
    if (dExists) {
      if (!isDirFollowing(d)) return FolderOntoFile;
    } else {
      if (const int32_t rc = doMkdir(d, 0700); rc != Ok) return rc;
      created = true;
    }
    std::vector<Bytes> names;
    if (const int32_t rc = entriesOf(s, names); rc != Ok) return rc;
    for (const Bytes& n : names)
      if (const int32_t rc = copyItem(join(s, n), join(d, n)); rc != Ok) return rc;
    if (created) {
      ::chmod(d.constData(), ss.st_mode & kKeptMode);
      keepTimes(-1, d, ss);
    }
    return Ok;
  }
  if (dExists && S_ISDIR(ds.st_mode)) return FileOntoFolder;
  if (S_ISLNK(ss.st_mode)) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(s.constData(), buf, sizeof buf);
    if (n < 0) return fromErrno(errno);
    if (dExists)
      if (const int32_t rc = doUnlink(d); rc != Ok) return rc;
    if (faulted(d)) return AccessDenied;
    return ::symlink(Bytes(buf, n).constData(), d.constData()) == 0 ? Ok : fromErrno(errno);
  }
  if (S_ISREG(ss.st_mode)) return copyFile(s, ss, d);
  return Ok;  // fifos, sockets and devices hold no content to copy
}

int32_t removeItem(const Bytes& p) {
  struct stat st;
  if (::lstat(p.constData(), &st) != 0) return fromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return doUnlink(p);
  // A read-only folder of ours is emptied as the shell empties one: after making it writable.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700) ::chmod(p.constData(), st.st_mode | 0700);
  std::vector<Bytes> names;
  if (const int32_t rc = entriesOf(p, names); rc != Ok) return rc;
  for (const Bytes& n : names)
    if (const int32_t rc = removeItem(join(p, n)); rc != Ok) return rc;
  return doRmdir(p);
}

int32_t moveItem(const Bytes& s, const Bytes& d) {
  struct stat ss, ds;
  if (::lstat(s.constData(), &ss) != 0) return fromErrno(errno);
  const bool dExists = ::lstat(d.constData(), &ds) == 0;
  if (dExists && ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) return SameFile;
  const bool sDir = S_ISDIR(ss.st_mode);
  if (sDir && isInside(d, s)) return TargetInsideSource;
  if (dExists) {
    if (sDir) {
      if (!isDirFollowing(d)) return FolderOntoFile;
      std::vector<Bytes> names;
      if (const int32_t rc = entriesOf(s, names); rc != Ok) return rc;
      for (const Bytes& n : names)
        if (const int32_t rc = moveItem(join(s, n), join(d, n)); rc != Ok) return rc;
      return doRmdir(s);
    }
    if (S_ISDIR(ds.st_mode)) return FileOntoFolder;
  }
  int err = 0;
  const int32_t rc = doRename(s, d, err);
  if (err != EXDEV) return rc;
  if (const int32_t copied = copyItem(s, d); copied != Ok) return copied;  // other filesystem
  return removeItem(s);
}

template <class F>
int32_t eachInto(const Sources& s, const Target& t, F&& op) {
  if (s.error != Ok) return s.error;
  if (t.error != Ok) return t.error;
  if (t.folder) {
    if (const int32_t rc = makePath(t.path); rc != Ok) return rc;
    for (const Bytes& item : s.items)
      if (const int32_t rc = op(item, join(t.path, baseName(item))); rc != Ok) return rc;
    return Ok;
  }
  if (const int32_t rc = makePath(parentOf(t.path)); rc != Ok) return rc;
  return op(s.items.front(), t.path);
}

bool touchesRoot(const Sources& s) {
  if (s.pattern) return isFilesystemRoot(QFile::decodeName(s.folder));
  return !s.items.empty() && isFilesystemRoot(QFile::decodeName(s.items.front()));
}

}  // namespace

bool isFilesystemRoot(const QString& path) {
  const QString canon = QFileInfo(path).canonicalFilePath();
  if (canon.isEmpty()) return false;
  return canon == "/" || mountPointOf(canon) == canon;
}

int32_t remove(const QString& source) {
  const Sources s = parseSources(source);
  if (s.error != Ok) return s.error;
  if (touchesRoot(s)) return RootFolder;
  for (const Bytes& item : s.items)
    if (const int32_t rc = removeItem(item); rc != Ok) return rc;
  return Ok;
}

int32_t moveToTrash(const QString& source) {
  const Sources s = parseSources(source);
  if (s.error != Ok) return s.error;
  if (touchesRoot(s)) return RootFolder;
  for (const Bytes& item : s.items) {
    if (faulted(item)) return AccessDenied;
    QFile f(QFile::decodeName(item));
    if (!f.moveToTrash()) return f.error() == QFileDevice::PermissionsError ? AccessDenied : Unknown;
  }
  return Ok;
}

int32_t copy(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  return eachInto(s, parseTarget(target, s), copyItem);
}

int32_t move(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  if (s.error == Ok && touchesRoot(s)) return RootFolder;
  return eachInto(s, parseTarget(target, s), moveItem);
}

int32_t rename(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  if (s.error != Ok) return s.error;
  if (s.pattern) return ManySources;
  if (target.isEmpty()) return InvalidPath;
  const Bytes from = s.items.front();
  const Bytes to = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(toSlashes(target))));
  struct stat ss, ts;
  ::lstat(from.constData(), &ss);
  if (::lstat(to.constData(), &ts) == 0) {
    if (ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) return Ok;
    return AlreadyExists;
  }
  if (S_ISDIR(ss.st_mode) && isInside(to, from)) return TargetInsideSource;
  int err = 0;
  const int32_t rc = doRename(from, to, err);
  if (err != EXDEV) return rc;
  if (const int32_t copied = copyItem(from, to); copied != Ok) return copied;
  return removeItem(from);
}

void setFaultHook(std::function<bool(const QString& path)> hook) { hookSlot() = std::move(hook); }

}  // namespace platform::shellfiles
