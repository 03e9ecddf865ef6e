/*
 * Restores a question's stored files by reading its rows in rowid order and rebuilding their tree
 * under a destination folder. For each row the folder chain is made first, because opening the
 * target afterwards creates a file but no folders. Contents are then fetched by rowid and written
 * through a raw descriptor. Failures travel through the process's current error, which is cleared
 * per row, so the loop keeps its own record and puts it back at the end.
 */
#include "tool/workstation/question_files.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/fault_point.h"
#include "platform/paths.h"
#include "tool/shell/module1_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace modSaveFileTodb {

namespace {

using platform::RunError;
using platform::db::Connection;
using platform::db::Recordset;
using platform::db::Value;

const QString kSource = QStringLiteral("modSaveFileTodb");

// Stored paths come from Windows: a leading separator only meant "below the destination".
QString relativePart(const QString& path) {
  // "\a\b.txt" becomes "/a/b.txt" and then "a/b.txt".
  QString p = platform::toSlashes(path);
  while (p.startsWith('/')) p.remove(0, 1);
  return p;
}

// Takes errno by value, so it must be read straight after the failed call. A symbolic link refused
// by O_NOFOLLOW gives ELOOP and lands in the default case.
RunError openError(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case ETXTBSY:  // held by a running program
    case EROFS: return RunError(platform::errnum::PermissionDenied, QStringLiteral("Permission denied"), kSource);
    case ENOENT:
    case ENOTDIR: return RunError(platform::errnum::PathNotFound, QStringLiteral("Path not found"), kSource);
    default: return RunError(platform::errnum::PathFileAccess, QStringLiteral("Path/File access error"), kSource);
  }
}

RunError leavesDestination() {
  return RunError(platform::errnum::PathFileAccess, QStringLiteral("Path/File access error"), kSource);
}

// Owns the descriptor from construction on, so each `continue` in the row loop still closes it.
class Output {
public:
  explicit Output(int fd) : fd_(fd) {}
  ~Output() { ::close(fd_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool write(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      // One call may take only part of the bytes, hence the loop. An interrupted call is repeated,
      // and a result of 0 counts as failure so that the loop cannot spin.
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= n;
    }
    return true;
  }

private:
  int fd_;
};

}  // namespace

void CreateFolderChain(QString& relativePath, const QString& baseFolder, int fileType) {
  relativePath = platform::toSlashes(relativePath);
  QStringList parts = relativePart(relativePath).split('/');
  // For "a/b/c.txt", type 1 makes "a" and "a/b"; another type makes "a/b/c.txt" as a folder too.
  if (fileType == 1 && !parts.isEmpty()) parts.removeLast();
  QString prefix;
  CFileSystem fs;
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    prefix = prefix.isEmpty() ? part : prefix + '/' + part;
    // The whole prefix is resolved again at each level, so a deeper part follows the folder found
    // or made before it.
    const std::optional<QString> folder = platform::resolveNoCaseForCreate(baseFolder, prefix);
    if (!folder) return;
    const QFileInfo info(*folder);
    // exists() is false for a link whose target is gone; the second test keeps a folder from being
    // made in its place.
    if (!info.exists() && !info.isSymLink()) fs.CreateFolder(*folder);
  }
}

void RestoreQuestionFiles(const QString& qstNo, const QString& destFolder) {
  std::optional<RunError> failure;
  // Each call overwrites the one before, so the last failure is the one reported.
  auto fail = [&](const RunError& e) { failure = e; };
  auto finish = [&] {
    if (failure) platform::err().set(*failure);
    else platform::err().clear();
  };
  std::optional<Connection> db;
  Recordset rows;
  try {
    db.emplace(Connection::open(Module1::GetFileDataDbConnStr("")));
    // Contents are fetched one file at a time, so that only one is ever held in memory.
    rows = db->query(QStringLiteral("select rowid as rid, filepath, file_type from FileConTentS where qst_no = ? "
                                    "order by rowid"),
                     {qstNo});
  } catch (const RunError& e) {
    platform::err().set(e);
    return;
  }
  for (int r = 0; r < rows.rowCount(); ++r) {
    QString path = rows.value(r, "filepath").toText();
    const int type = static_cast<int>(rows.value(r, "file_type").toInt());
    // Without this, an earlier row's error would be taken for a failure of this row's folders.
    platform::err().clear();
    CreateFolderChain(path, destFolder, type);
    // A folder that cannot be made leaves the material incomplete, folder rows included.
    if (platform::err().isSet()) fail(RunError(platform::err().number(), platform::err().description(), kSource));
    if (type != 1) continue;
    const std::optional<QString> target = platform::resolveNoCaseForCreate(destFolder, relativePart(path));
    if (!target) {
      fail(leavesDestination());
      continue;
    }
    const QByteArray name = QFile::encodeName(*target);
    platform::passFaultPoint(platform::FaultStep::File);
    // O_TRUNC drops the old content of an existing file, and O_NOFOLLOW refuses a link as the last
    // part of the path, so nothing is written through it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A refused file (held by a program, read-only) is missing from the material like any other.
    if (fd < 0) {
      fail(openError(errno));
      continue;
    }
    Output out(fd);
    QByteArray content;
    try {
      content =
          db->scalar(QStringLiteral("select FileContent from FileConTentS where rowid = ?"), {rows.value(r, "rid")})
              .toBlob();
    } catch (const RunError& e) {
      fail(e);
      continue;
    }
    // For empty content the open has already produced the right result, a file of length zero.
    if (!content.isEmpty() && !out.write(content))
      fail(RunError(platform::errnum::DiskFull, QStringLiteral("Disk full"), kSource));
  }
  finish();
}

}  // namespace modSaveFileTodb
