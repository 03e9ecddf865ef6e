/*
 * Walks the numeric folders of /proc and turns each into a pid, a parent pid and an executable
 * name. The helpers take the "/proc/PID" folder as bytes and give back an empty or zero value when
 * something cannot be read, so a process that ends before it is named drops out without an error.
 * An optional filter, kept in one slot shared by the whole program, has the last word on what is
 * listed.
 */
#include "platform/process/process_list.h"

#include "platform/paths.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::process {
namespace {

std::function<bool(const ProcessInfo&)>& filterSlot() {
  static std::function<bool(const ProcessInfo&)> filter;
  return filter;
}

// Reads until read() reports the end, because files in /proc give no usable size beforehand. The
// size test stops the loop once 64 KiB are held.
QByteArray readSmallFile(const QByteArray& path) {
  QByteArray out;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && out.size() < (1 << 16)) out.append(buf, n);
  ::close(fd);
  return out;
}

QString exeName(const QByteArray& base) {
  char buf[4096];
  // readlink adds no terminating NUL, so the length n bounds the name.
  const ssize_t n = ::readlink((base + "/exe").constData(), buf, sizeof buf);
  if (n <= 0) return {};
  QByteArray target(buf, n);
  // A replaced executable reads "path (deleted)"; the process still runs under that name.
  static const QByteArray deleted = " (deleted)";
  // The access test keeps the name of a file that is really called "x (deleted)".
  if (target.endsWith(deleted) && ::access(target.constData(), F_OK) != 0) target.chop(deleted.size());
  return fileNameOf(QFile::decodeName(target));
}

QString argv0Name(const QByteArray& base) {
  const QByteArray cmd = readSmallFile(base + "/cmdline");
  const qsizetype end = cmd.indexOf('\0');
  return fileNameOf(QString::fromUtf8(end < 0 ? cmd : cmd.left(end)));
}

int32_t parentOf(const QByteArray& base) {
  const QByteArray stat = readSmallFile(base + "/stat");
  // The name in parentheses may itself hold spaces or ')', so the fields are counted from the last
  // one: "42 (a) b) S 7" leaves "S 7", and fields[1] is the parent, 7.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  return fields.size() > 1 ? fields[1].toInt() : 0;
}

}  // namespace

std::vector<ProcessInfo> listProcesses() {
  std::vector<int32_t> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      // Only an all-digit name reaches its end here; "self" stops at once.
      if (end && *end == '\0' && pid > 0) pids.push_back(static_cast<int32_t>(pid));
    }
    ::closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  const auto& filter = filterSlot();
  std::vector<ProcessInfo> out;
  out.reserve(pids.size());
  for (int32_t pid : pids) {
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    ProcessInfo p;
    p.pid = pid;
    p.imageName = exeName(base);
    if (p.imageName.isEmpty()) p.imageName = argv0Name(base);
    if (p.imageName.isEmpty()) continue;
    p.parentPid = parentOf(base);
    // Runs last, so the filter sees the name and the parent filled in.
    if (filter && !filter(p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

bool imageNameMatches(const QString& image, const QString& listed) {
  if (image.compare(listed, Qt::CaseInsensitive) == 0) return true;
  static const QString exe = QStringLiteral(".exe");
  // The size test keeps a bare ".exe" from matching an empty image name.
  return listed.endsWith(exe, Qt::CaseInsensitive) && listed.size() > exe.size() &&
         image.compare(listed.left(listed.size() - exe.size()), Qt::CaseInsensitive) == 0;
}

// kill() takes 0 and negative numbers as process groups, or as every process for -1, hence the
// test.
bool killProcess(int32_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

void setListFilter(std::function<bool(const ProcessInfo&)> filter) { filterSlot() = std::move(filter); }

}  // namespace platform::process
