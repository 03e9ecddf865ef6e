#include "updater/program_modes.h"

#include "platform/current_error.h"
#include "platform/unique_fd.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace updater {
namespace {

using platform::Fd;

mode_t executableMode(mode_t mode) {
  mode &= 0777;  // never set-uid, set-gid or sticky
  mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return mode;
}

[[noreturn]] void failed(const std::string& what, const std::string& path) {
  const QString cause = QString::fromLocal8Bit(std::strerror(errno));
  platform::raise(
      platform::errnum::PermissionDenied,
      QStringLiteral("%1 %2: %3").arg(QString::fromStdString(what), QFile::decodeName(path.c_str()), cause));
}

int openFolder(int at, const char* name) { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// An executable regular file, or a link to one: the copy replaces the link with the new file,
// which must run as the program the link led to did. Only the mode is read through the link.
bool isProgram(int target, const std::string& name, struct stat there) {
  if (S_ISLNK(there.st_mode) && ::fstatat(target, name.c_str(), &there, 0) != 0) return false;
  return S_ISREG(there.st_mode) && (there.st_mode & 0111) != 0;
}

// How deep it goes is bounded by what the extraction writes into the source.
void walk(int source, int target, const std::string& path) {
  // A listing of its own: a duplicate would share the folder's read position.
  Fd listing(openFolder(source, "."));
  DIR* dir = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
  if (!dir) failed("cannot read", path);
  listing.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int listed = errno;
  ::closedir(dir);
  // A listing cut short would leave programs it did not reach without their execute bit.
  if (listed != 0) {
    errno = listed;
    failed("cannot read", path);
  }

  for (const std::string& name : names) {
    const std::string entry = path + '/' + name;
    struct stat src {};
    struct stat dst {};
    if (::fstatat(source, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) failed("cannot read", entry);
    if (::fstatat(target, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // nothing replaced there
    if (S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
      const Fd sub(openFolder(source, name.c_str()));
      if (!sub.ok()) failed("cannot open folder", entry);
      const Fd over(openFolder(target, name.c_str()));
      if (over.ok()) walk(sub.get(), over.get(), entry);
    } else if (S_ISREG(src.st_mode) && isProgram(target, name, dst)) {
      const mode_t mode = executableMode(src.st_mode);
      if (mode != (src.st_mode & 07777) && ::fchmodat(source, name.c_str(), mode, 0) != 0)
        failed("cannot set the mode of", entry);
    }
  }
}

}  // namespace

void makeExecutable(const QString& path) {
  struct stat st {};
  const QByteArray file = QFile::encodeName(path);
  if (lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const mode_t mode = executableMode(st.st_mode);
  if (mode != (st.st_mode & 07777) && chmod(file.constData(), mode) != 0)
    platform::raise(platform::errnum::PermissionDenied, QStringLiteral("Permission denied: %1").arg(path));
}

void keepProgramsExecutable(const QString& source, const QString& target) {
  const std::string from = QFile::encodeName(source).toStdString();
  const Fd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok()) failed("cannot open folder", from);
  const Fd dst(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dst.ok()) return;  // nothing there to replace
  walk(src.get(), dst.get(), from);
}

}  // namespace updater
