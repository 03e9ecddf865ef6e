#include "platform/process/command_runner.h"

#include "platform/current_error.h"
#include "platform/fault_point.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::process {
namespace {

[[noreturn]] void raiseStartError(int e, const QString& program) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: raise(errnum::FileNotFound, QStringLiteral("File not found: %1").arg(program));
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case EISDIR: raise(errnum::PermissionDenied, QStringLiteral("Permission denied: %1").arg(program));
    default: raise(errnum::Generic, QString::fromLocal8Bit(std::strerror(e)));
  }
}

[[noreturn]] void childFailed(int report, int e) {
  while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {}
  ::_exit(127);
}

// In the child between fork and exec: only async-signal-safe calls. Ends the child with the
// error number on `report` when the program cannot be started.
[[noreturn]] void startChild(const char* exe, char* const* argv, char* const* envp, const char* dir, pid_t parent,
                             int report) {
  auto fail = [report](int e) { childFailed(report, e); };
  // The child ends with the tool: a killed tool must not leave an archiver writing on.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);  // the tool ended before the signal was armed
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No window, no terminal: the child reads nothing and its output goes nowhere.
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) fail(errno);
  for (int fd = 0; fd <= 2; ++fd)
    if (fd != null && ::dup2(null, fd) < 0) fail(errno);
  if (null > 2 && ::close(null) != 0) fail(errno);
  // Everything above stdio closes at exec; `report` closes there by its own flag.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
  if (dir && ::chdir(dir) != 0) fail(errno);
  ::execve(exe, argv, envp);
  childFailed(report, errno);
}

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

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) raiseStartError(errno, program);
  // A tool started with its standard output or error closed gets the pipe there, where the
  // child's redirection to /dev/null would cover it and a failed start would pass as a start.
  for (int i = 0; i < 2; ++i) {
    if (report[i] > 2) continue;
    const int moved = ::fcntl(report[i], F_DUPFD_CLOEXEC, 3);
    const int e = errno;
    ::close(report[i]);
    report[i] = moved;
    if (moved < 0) {
      ::close(report[1 - i]);
      raiseStartError(e, program);
    }
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    startChild(exe.constData(), argv.data(), envp.data(), dir.isEmpty() ? nullptr : dir.constData(), parent, report[1]);
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    raiseStartError(forkError, program);
  }
  // The pipe closes at a successful exec; an error number arrives when the start failed.
  int startError = 0;
  ssize_t got;
  while ((got = ::read(report[0], &startError, sizeof startError)) < 0 && errno == EINTR) {}
  ::close(report[0]);
  if (got == sizeof startError) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    raiseStartError(startError, program);
  }
  passFaultPoint(FaultStep::Child);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};  // reaped elsewhere: it has ended
  }
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

}  // namespace platform::process
