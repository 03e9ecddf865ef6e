#include "platform/shell_files.h"

#include "platform/fault_point.h"
#include "platform/folder_depth.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The paths a caller names are resolved as given. Everything found below them is reached only
// through descriptors of the folders already open, never through a path built from names, so
// that a folder swapped for a link while the walk runs leads nowhere outside the walked tree.

namespace platform::shellfiles {
namespace {

using Bytes = QByteArray;
using namespace result;

std::function<bool(const QString&)>& hookSlot() {
  static std::function<bool(const QString&)> hook;
  return hook;
}

bool faulted(const Bytes& p) {
  platform::passFaultPoint(platform::FaultStep::File);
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

// A folder as a handle for the *at calls; only search permission is needed, as for a path.
Fd folderAt(int dir, const Bytes& name) {
  return Fd(::openat(dir, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}
// A folder the caller names, links in the path followed.
Fd namedFolder(const Bytes& path) { return Fd(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `shown` paths below are for the fault hook only: joined from names, never opened.
Bytes join(const Bytes& dir, const Bytes& name) { return dir == "/" ? "/" + name : dir + '/' + name; }
Bytes baseName(const Bytes& p) { return p.mid(p.lastIndexOf('/') + 1); }
Bytes parentOf(const Bytes& p) {
  const qsizetype i = p.lastIndexOf('/');
  return i <= 0 ? Bytes("/") : p.left(i);
}

// Each change on disk goes through one of these, so that the fault hook sees it.
int32_t unlinkAt(int dir, const Bytes& name, const Bytes& shown, int flags) {
  if (faulted(shown)) return AccessDenied;
  return ::unlinkat(dir, name.constData(), flags) == 0 ? Ok : fromErrno(errno);
}
int32_t mkdirAt(int dir, const Bytes& name, const Bytes& shown, mode_t mode) {
  if (faulted(shown)) return AccessDenied;
  return ::mkdirat(dir, name.constData(), mode) == 0 ? Ok : fromErrno(errno);
}
int32_t renameAt(int sdir, const Bytes& sname, const Bytes& sshown, int ddir, const Bytes& dname, const Bytes& dshown,
                 int& err) {
  err = 0;
  if (faulted(sshown) || faulted(dshown)) return AccessDenied;
  if (::renameat(sdir, sname.constData(), ddir, dname.constData()) == 0) return Ok;
  err = errno;
  return fromErrno(err);
}
int32_t doMkdir(const Bytes& p, mode_t mode) {
  return faulted(p) ? AccessDenied : ::mkdir(p.constData(), mode) == 0 ? Ok : fromErrno(errno);
}

bool isDirFollowing(const Bytes& p) {
  struct stat st;
  return ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, sorted; read from a description of its own, so that the handle's
// offset does not matter.
int32_t entriesOf(int folder, std::vector<Bytes>& out) {
  out.clear();
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fromErrno(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return fromErrno(e);
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const Bytes name(e->d_name);
    if (name != "." && name != "..") out.push_back(name);
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return fromErrno(e);
  std::sort(out.begin(), out.end());
  return Ok;
}

// Whether `dir` is `folder` or lies below it, found by climbing from `dir`.
bool holds(int folder, int dir) {
  struct stat f, c;
  if (::fstat(folder, &f) != 0) return false;
  Fd cur(::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; cur.ok() && i < 4 * PATH_MAX; ++i) {
    if (::fstat(cur.get(), &c) != 0) return false;
    if (sameFile(c, f)) return true;
    Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat u;
    if (!up.ok() || ::fstat(up.get(), &u) != 0 || sameFile(u, c)) return false;  // the root
    cur = std::move(up);
  }
  return false;
}

// A descriptor's own path in /proc names the very inode, whatever happens to names meanwhile;
// it serves the changes that need a path.
Bytes procPath(int fd) { return "/proc/self/fd/" + Bytes::number(fd); }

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

// The entries an operation starts from: names in one open folder (a pattern's folder, or the
// folder holding the one path given).
struct Sources {
  int32_t error = Ok;
  bool pattern = false;
  Bytes path;  // the pattern's folder, or the one path given
  Bytes shownFolder;
  Fd folder;
  std::vector<Bytes> names;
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
    s.path = s.shownFolder = QFile::encodeName(absolute(folder.isEmpty() ? QStringLiteral(".") : folder, false));
    // The folder whose entries are taken is walked, so a link there is not followed either.
    s.folder = s.path == "/" ? namedFolder(s.path) : folderAt(AT_FDCWD, s.path);
    std::vector<Bytes> names;
    if (!s.folder.ok()) {
      s.error = errno == ELOOP ? NotFound : fromErrno(errno);
      return s;
    }
    if ((s.error = entriesOf(s.folder.get(), names)) != Ok) return s;
    for (const Bytes& n : names)
      if (wildcardMatch(QFile::decodeName(n), last)) s.names.push_back(n);
    return s;
  }
  s.path = QFile::encodeName(absolute(slashed, false));
  s.shownFolder = parentOf(s.path);
  const Bytes name = s.path == "/" ? Bytes(".") : baseName(s.path);
  s.folder = namedFolder(s.shownFolder);
  struct stat st;
  if (!s.folder.ok() || ::fstatat(s.folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) s.error = NotFound;
  s.names.push_back(name);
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

constexpr mode_t kKeptMode = 01777;  // permissions and the sticky bit; never set-id bits

int32_t keepModeAndTimes(int fd, const struct stat& st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(fd, st.st_mode & kKeptMode) != 0 || ::futimens(fd, times) != 0) return fromErrno(errno);
  return Ok;
}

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
int32_t copyFileAt(int sdir, const Bytes& sname, int ddir, const Bytes& dname, const Bytes& dshown) {
  if (faulted(dshown)) return AccessDenied;
  // Not blocking: a fifo swapped in for the file must not hold the walk.
  Fd in(::openat(sdir, sname.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!in.ok()) return fromErrno(errno);
  struct stat ss;
  if (::fstat(in.get(), &ss) != 0) return fromErrno(errno);
  if (!S_ISREG(ss.st_mode)) return AccessDenied;
  Bytes tmp;
  Fd out;
  for (int attempt = 0; !out.ok() && attempt < 100; ++attempt) {
    tmp = "." + dname + "." + Bytes::number(QRandomGenerator::global()->generate(), 36);
    out = Fd(::openat(ddir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok() && errno != EEXIST) return fromErrno(errno);
  }
  if (!out.ok()) return AlreadyExists;
  int32_t rc = copyBytes(in.get(), out.get());
  if (rc == Ok) rc = keepModeAndTimes(out.get(), ss);
  if (::close(out.release()) != 0 && rc == Ok) rc = fromErrno(errno);
  if (rc == Ok && ::renameat(ddir, tmp.constData(), ddir, dname.constData()) != 0) rc = fromErrno(errno);
  if (rc != Ok) ::unlinkat(ddir, tmp.constData(), 0);
  return rc;
}

int32_t copyAt(int sdir, const Bytes& sname, int ddir, const Bytes& dname, const Bytes& dshown, int depth) {
  struct stat ss, ds;
  if (::fstatat(sdir, sname.constData(), &ss, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
  const bool dExists = ::fstatat(ddir, dname.constData(), &ds, AT_SYMLINK_NOFOLLOW) == 0;
  if (dExists && sameFile(ds, ss)) return SameFile;
  if (S_ISDIR(ss.st_mode)) {
    if (depth >= kMaxFolderDepth) return PathTooDeep;
    const Fd from = folderAt(sdir, sname);
    if (!from.ok() || ::fstat(from.get(), &ss) != 0) return fromErrno(errno);
    if (depth == 0 && holds(from.get(), ddir)) return TargetInsideSource;
    bool created = false;
    if (dExists) {
      if (!S_ISDIR(ds.st_mode)) return FolderOntoFile;
    } else {
      if (const int32_t rc = mkdirAt(ddir, dname, dshown, 0700); rc != Ok) return rc;
      created = true;
    }
    const Fd to = folderAt(ddir, dname);
    if (!to.ok()) return errno == ENOTDIR || errno == ELOOP ? FolderOntoFile : fromErrno(errno);
    std::vector<Bytes> names;
    if (const int32_t rc = entriesOf(from.get(), names); rc != Ok) return rc;
    for (const Bytes& n : names)
      if (const int32_t rc = copyAt(from.get(), n, to.get(), n, join(dshown, n), depth + 1); rc != Ok) return rc;
    if (!created) return Ok;
    const Fd made(::openat(to.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return made.ok() ? keepModeAndTimes(made.get(), ss) : fromErrno(errno);
  }
  if (dExists && S_ISDIR(ds.st_mode)) return FileOntoFolder;
  if (S_ISLNK(ss.st_mode)) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(sdir, sname.constData(), buf, sizeof buf);
    if (n < 0) return fromErrno(errno);
    if (static_cast<size_t>(n) == sizeof buf) return Unknown;  // cut off
    if (dExists)
      if (const int32_t rc = unlinkAt(ddir, dname, dshown, 0); rc != Ok) return rc;
    if (faulted(dshown)) return AccessDenied;
    return ::symlinkat(Bytes(buf, n).constData(), ddir, dname.constData()) == 0 ? Ok : fromErrno(errno);
  }
  if (S_ISREG(ss.st_mode)) return copyFileAt(sdir, sname, ddir, dname, dshown);
  return Ok;  // fifos, sockets and devices hold no content to copy
}

// The folder a removal started in. A folder at the walk's depth limit is moved up into it and
// taken from there in a further pass, so that a tree of any depth can be removed while the open
// descriptors stay bounded: whatever was written, tmp can always be emptied.
struct RemovalTop {
  int fd = -1;
  bool hoisted = false;
};

int32_t removeAt(int dir, const Bytes& name, const Bytes& shown, int depth, RemovalTop* top = nullptr);

int32_t emptyFolder(int folder, const Bytes& shown, int depth, RemovalTop* top) {
  std::vector<Bytes> names;
  if (const int32_t rc = entriesOf(folder, names); rc != Ok) return rc;
  for (const Bytes& n : names)
    if (const int32_t rc = removeAt(folder, n, join(shown, n), depth + 1, top); rc != Ok) return rc;
  return Ok;
}

}  // namespace

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  // The name is looked at just before: only such a filesystem leaves that moment open.
  struct stat there;
  if (::fstatat(toDir, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(fromDir, from, toDir, to);
}

namespace {

int32_t hoist(int dir, const Bytes& name, const Bytes& shown, RemovalTop& top) {
  if (faulted(shown)) return AccessDenied;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Bytes moved = ".deep-" + Bytes::number(QRandomGenerator::global()->generate(), 36);
    if (renameNoReplace(dir, name.constData(), top.fd, moved.constData()) == 0) {
      top.hoisted = true;
      return Ok;
    }
    if (errno != EEXIST) return fromErrno(errno);
  }
  return AlreadyExists;
}

int32_t removeAt(int dir, const Bytes& name, const Bytes& shown, int depth, RemovalTop* top) {
  struct stat st;
  if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return unlinkAt(dir, name, shown, 0);
  if (depth >= kMaxFolderDepth) return top ? hoist(dir, name, shown, *top) : PathTooDeep;
  const Fd folder = folderAt(dir, name);
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0) return fromErrno(errno);
  // A read-only folder of ours is emptied as the shell empties one: after making it writable.
  // The result shows in the removal that follows.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700)
    (void)::chmod(procPath(folder.get()).constData(), (st.st_mode | 0700) & 07777);
  if (top) {
    if (const int32_t rc = emptyFolder(folder.get(), shown, depth, top); rc != Ok) return rc;
  } else {
    // Each pass takes the next levels of a tree deeper than the walk goes.
    RemovalTop own{folder.get()};
    do {
      own.hoisted = false;
      if (const int32_t rc = emptyFolder(folder.get(), shown, depth, &own); rc != Ok) return rc;
    } while (own.hoisted);
  }
  return unlinkAt(dir, name, shown, AT_REMOVEDIR);
}

int32_t moveAt(int sdir, const Bytes& sname, const Bytes& sshown, int ddir, const Bytes& dname, const Bytes& dshown,
               int depth) {
  struct stat ss, ds;
  if (::fstatat(sdir, sname.constData(), &ss, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
  const bool dExists = ::fstatat(ddir, dname.constData(), &ds, AT_SYMLINK_NOFOLLOW) == 0;
  if (dExists && sameFile(ds, ss)) return SameFile;
  const bool sDir = S_ISDIR(ss.st_mode);
  if (sDir && depth == 0) {
    const Fd from = folderAt(sdir, sname);
    if (!from.ok()) return fromErrno(errno);
    if (holds(from.get(), ddir)) return TargetInsideSource;
  }
  if (dExists) {
    if (sDir) {
      if (!S_ISDIR(ds.st_mode)) return FolderOntoFile;
      if (depth >= kMaxFolderDepth) return PathTooDeep;
      Fd from = folderAt(sdir, sname);
      if (!from.ok()) return fromErrno(errno);
      Fd to = folderAt(ddir, dname);
      if (!to.ok()) return errno == ENOTDIR || errno == ELOOP ? FolderOntoFile : fromErrno(errno);
      std::vector<Bytes> names;
      if (const int32_t rc = entriesOf(from.get(), names); rc != Ok) return rc;
      for (const Bytes& n : names)
        if (const int32_t rc = moveAt(from.get(), n, join(sshown, n), to.get(), n, join(dshown, n), depth + 1);
            rc != Ok)
          return rc;
      return unlinkAt(sdir, sname, sshown, AT_REMOVEDIR);
    }
    if (S_ISDIR(ds.st_mode)) return FileOntoFolder;
  }
  int err = 0;
  const int32_t rc = renameAt(sdir, sname, sshown, ddir, dname, dshown, err);
  if (err != EXDEV) return rc;
  // Another filesystem: copy, then remove.
  if (const int32_t copied = copyAt(sdir, sname, ddir, dname, dshown, depth); copied != Ok) return copied;
  return removeAt(sdir, sname, sshown, depth);
}

// Runs `op(source folder, name, shown source, target folder, name, shown target)` for each
// source: into the target folder under its own name, or onto the one target path.
template <class F>
int32_t eachInto(const Sources& s, const Target& t, F&& op) {
  if (s.error != Ok) return s.error;
  if (t.error != Ok) return t.error;
  if (t.folder) {
    if (const int32_t rc = makePath(t.path); rc != Ok) return rc;
    const Fd into = namedFolder(t.path);
    if (!into.ok()) return fromErrno(errno);
    for (const Bytes& n : s.names)
      if (const int32_t rc = op(s.folder.get(), n, join(s.shownFolder, n), into.get(), n, join(t.path, n)); rc != Ok)
        return rc;
    return Ok;
  }
  const Bytes parent = parentOf(t.path);
  if (const int32_t rc = makePath(parent); rc != Ok) return rc;
  const Fd into = namedFolder(parent);
  if (!into.ok()) return fromErrno(errno);
  const Bytes& n = s.names.front();
  return op(s.folder.get(), n, join(s.shownFolder, n), into.get(), baseName(t.path), t.path);
}

bool touchesRoot(const Sources& s) { return isFilesystemRoot(QFile::decodeName(s.path)); }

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
  for (const Bytes& n : s.names)
    if (const int32_t rc = removeAt(s.folder.get(), n, join(s.shownFolder, n), 0); rc != Ok) return rc;
  return Ok;
}

int32_t moveToTrash(const QString& source) {
  const Sources s = parseSources(source);
  if (s.error != Ok) return s.error;
  if (touchesRoot(s)) return RootFolder;
  for (const Bytes& n : s.names) {
    const Bytes item = s.pattern ? join(s.path, n) : s.path;
    if (faulted(item)) return AccessDenied;
    QFile f(QFile::decodeName(item));
    if (!f.moveToTrash()) return f.error() == QFileDevice::PermissionsError ? AccessDenied : Unknown;
  }
  return Ok;
}

int32_t copy(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  return eachInto(s, parseTarget(target, s),
                  [](int sdir, const Bytes& sname, const Bytes&, int ddir, const Bytes& dname, const Bytes& dshown) {
                    return copyAt(sdir, sname, ddir, dname, dshown, 0);
                  });
}

int32_t move(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  if (s.error == Ok && touchesRoot(s)) return RootFolder;
  return eachInto(s, parseTarget(target, s),
                  [](int sdir, const Bytes& sname, const Bytes& sshown, int ddir, const Bytes& dname,
                     const Bytes& dshown) { return moveAt(sdir, sname, sshown, ddir, dname, dshown, 0); });
}

int32_t rename(const QString& source, const QString& target) {
  const Sources s = parseSources(source);
  if (s.error != Ok) return s.error;
  if (s.pattern) return ManySources;
  if (target.isEmpty()) return InvalidPath;
  const Bytes& from = s.names.front();
  const Bytes fromShown = s.path;
  const Bytes to = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(toSlashes(target))));
  const Bytes toName = baseName(to);
  const Fd into = namedFolder(parentOf(to));
  if (!into.ok()) return fromErrno(errno);
  struct stat ss, ts;
  if (::fstatat(s.folder.get(), from.constData(), &ss, AT_SYMLINK_NOFOLLOW) != 0) return fromErrno(errno);
  if (::fstatat(into.get(), toName.constData(), &ts, AT_SYMLINK_NOFOLLOW) == 0)
    return sameFile(ts, ss) ? Ok : AlreadyExists;
  if (S_ISDIR(ss.st_mode)) {
    const Fd folder = folderAt(s.folder.get(), from);
    if (!folder.ok()) return fromErrno(errno);
    if (holds(folder.get(), into.get())) return TargetInsideSource;
  }
  int err = 0;
  const int32_t rc = renameAt(s.folder.get(), from, fromShown, into.get(), toName, to, err);
  if (err != EXDEV) return rc;
  if (const int32_t copied = copyAt(s.folder.get(), from, into.get(), toName, to, 0); copied != Ok) return copied;
  return removeAt(s.folder.get(), from, fromShown, 0);
}

int32_t exchange(const QString& first, const QString& second) {
  const Bytes a = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(toSlashes(first))));
  const Bytes b = QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(toSlashes(second))));
  if (faulted(a) || faulted(b)) return AccessDenied;
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) return Ok;
  if (errno == EXDEV) return NotSameDevice;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fromErrno(errno);
  // A filesystem without the swap: `first` waits under a free name while `second` takes its place.
  Bytes aside;
  for (int attempt = 0; aside.isEmpty() && attempt < 100; ++attempt) {
    const Bytes name = a + ".swap-" + Bytes::number(QRandomGenerator::global()->generate(), 36);
    if (renameNoReplace(AT_FDCWD, a.constData(), AT_FDCWD, name.constData()) == 0) aside = name;
    else if (errno != EEXIST) return fromErrno(errno);
  }
  if (aside.isEmpty()) return AlreadyExists;
  if (::rename(b.constData(), a.constData()) != 0) {
    const int e = errno;
    (void)::rename(aside.constData(), a.constData());
    return e == EXDEV ? NotSameDevice : fromErrno(e);
  }
  if (::rename(aside.constData(), b.constData()) != 0) {
    const int e = errno;
    if (::rename(a.constData(), b.constData()) == 0) (void)::rename(aside.constData(), a.constData());
    return fromErrno(e);
  }
  return Ok;
}

void setFaultHook(std::function<bool(const QString& path)> hook) { hookSlot() = std::move(hook); }

}  // namespace platform::shellfiles
