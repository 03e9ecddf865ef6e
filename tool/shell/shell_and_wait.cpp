/*
 * Resolves a program name to a file, application folder before PATH, runs that file to its end,
 * and reports failures of both steps as a RunError whose source is Module1.ShellAndWait.
 */
#include "tool/shell/shell_and_wait.h"

#include "platform/current_error.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace Module1 {
namespace {

QString inAppFolder(const QString& name) {
  const QString folder = platform::AppPaths::current().appFolder();
  // The name as given wins over the name with ".exe": for "tool", a file tool is returned even if
  // tool.exe is there too.
  for (const QString& candidate : {name, name + QStringLiteral(".exe")}) {
    const auto found = platform::resolveNoCase(folder, candidate);
    if (found && QFileInfo(*found).isFile()) return *found;
  }
  return {};
}

QString onSearchPath(const QString& name) {
  const QByteArray path = qgetenv("PATH");
  // Without a PATH the two standard system folders are searched.
  for (const QByteArray& dir : (path.isEmpty() ? QByteArray("/usr/bin:/bin") : path).split(':')) {
    if (!dir.startsWith('/')) continue;  // empty and relative entries mean the current folder
    const QString candidate = QFile::decodeName(dir) + '/' + name;
    const QFileInfo fi(candidate);
    if (fi.isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

QString FindProgram(const QString& program) {
  const QString p = platform::toSlashes(program);
  if (p.isEmpty()) return {};
  // A name with a folder is not checked for existence here, so a wrong one shows up first when
  // runAndWait tries to start it.
  if (p.contains('/')) return p;
  const QString app = inAppFolder(p);
  return app.isEmpty() ? onSearchPath(p) : app;
}

platform::process::ExitStatus ShellAndWait(const QString& program, const QStringList& args,
                                           const QString& workingFolder, const QStringList& environment) {
  static const QString source = QStringLiteral("Module1.ShellAndWait");
  const QString file = FindProgram(program);
  if (file.isEmpty())
    platform::raise(platform::errnum::FileNotFound, QStringLiteral("File not found: %1").arg(program), source);
  try {
    return platform::process::runAndWait(file, args, workingFolder, environment);
  } catch (const platform::RunError& e) {
    // Number and description are kept so that callers can still tell the errors apart; just the
    // source changes.
    throw platform::RunError(e.number(), e.description(), source);
  }
}

}  // namespace Module1
