#include "platform/process/command_runner.h"

#include "platform/current_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform::process {
namespace {

[[noreturn]] void raiseStartError(int e, const QString& program) {
  switch (e) {
  case ENOENT:
  case ENOTDIR:
    raise(errnum::FileNotFound, QStringLiteral("File not found: %1").arg(program));
  case EACCES:
  case EPERM:
  case ENOEXEC:
  case EISDIR:
    raise(errnum::PermissionDenied, QStringLiteral("Permission denied: %1").arg(program));
  default:
    raise(errnum::Generic, QString::fromLocal8Bit(std::strerror(e)));
  }
}

// posix_spawn objects released on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The inherited environment with `extra` in place of the variables of the same names.
// An entry without a name is ignored.
std::vector<QByteArray> childEnvironment(const QStringList& extra) {
  std::vector<QByteArray> added, names, out;
  for (const QString& e : extra) {
    const QByteArray entry = e.toUtf8();
    if (entry.indexOf('=') <= 0) continue;
    added.push_back(entry);
    names.push_back(entry.left(entry.indexOf('=') + 1));
  }
  for (char** e = environ; *e; ++e) {
    const QByteArray entry(*e);
    bool replaced = false;
    for (const QByteArray& name : names) replaced = replaced || entry.startsWith(name);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

}  // namespace

ExitStatus runAndWait(const QString& program, const QStringList& args, const QString& workingFolder,
                      const QStringList& environment) {
  const QString path = QFileInfo(program).isRelative() ? QDir::current().absoluteFilePath(program) : program;
  if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir())
    raise(errnum::PathNotFound, QStringLiteral("Path not found: %1").arg(workingFolder));

  const QByteArray exe = QFile::encodeName(path);
  const QByteArray dir = QFile::encodeName(workingFolder);
  std::vector<QByteArray> storage;
  storage.reserve(static_cast<size_t>(args.size()) + 1);
  storage.push_back(exe);
  for (const QString& a : args) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> envStorage = childEnvironment(environment);
  std::vector<char*> envp;
  for (QByteArray& s : envStorage) envp.push_back(s.data());
  envp.push_back(nullptr);

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!dir.isEmpty()) posix_spawn_file_actions_addchdir_np(&s.actions, dir.constData());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.constData(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) raiseStartError(rc, program);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};  // reaped elsewhere: it has ended
  }
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

}  // namespace platform::process
