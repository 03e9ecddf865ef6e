#include "platform/process/start_detached.h"

#include "platform/current_error.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace platform::process {

namespace {

// A relative program is resolved against our current folder, not workingFolder. An absolute path
// also keeps QProcess from searching PATH for a bare name.
QString absolute(const QString& program) {
  return QFileInfo(program).isRelative() ? QDir::current().absoluteFilePath(program) : program;
}

}  // namespace

void checkStartable(const QString& program, const QString& workingFolder) {
  if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir())
    raise(errnum::PathNotFound, QStringLiteral("Path not found: %1").arg(workingFolder));
  const QFileInfo info(absolute(program));
  if (!info.exists()) raise(errnum::FileNotFound, QStringLiteral("File not found: %1").arg(program));
  if (!info.isFile() || !info.isExecutable())
    raise(errnum::PermissionDenied, QStringLiteral("Permission denied: %1").arg(program));
}

void startDetached(const QString& program, const QStringList& args, const QString& workingFolder, bool quiet) {
  const QString path = absolute(program);
  checkStartable(program, workingFolder);

  QProcess p;
  p.setProgram(path);
  p.setArguments(args);
  if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
  p.setStandardInputFile(QProcess::nullDevice());
  if (quiet) {
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
  }
  if (!p.startDetached()) raise(errnum::PermissionDenied, QStringLiteral("Permission denied: %1").arg(program));
}

}  // namespace platform::process
