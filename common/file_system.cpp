/*
 * Carries out file and folder operations through the shell layer and reports them in the way the
 * running program expects. Shell results pass through shellResult, which also records an error
 * unless the build is the updater; CreateFolder calls mkdir itself and records its error in both
 * builds. ClearOrCreateFolder combines the two and reads the shared error state to choose its
 * return value.
 */
#include "common/file_system.h"

#include "common/blanks.h"
#include "platform/current_error.h"
#include "platform/fault_point.h"
#include "platform/paths.h"
#include "platform/shell_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace shell = platform::shellfiles;

namespace {

const char kDeleteText[] = "文件删除API错";

}  // namespace

CFileSystem::CFileSystem() : build_(common::programBuild()) {}
CFileSystem::CFileSystem(common::ProgramBuild build) : build_(build) {}

// The updater gets the bare code and the error state stays untouched. Otherwise the state is
// cleared first, so an old error cannot pass for a new one.
int32_t CFileSystem::shellResult(int32_t result, const char* description) {
  if (build_ == common::ProgramBuild::Updater) return result;
  platform::err().clear();
  if (result != 0) platform::err().set(ShellError, QString::fromUtf8(description), QStringLiteral("CFileSystem"));
  return result;
}

int32_t CFileSystem::DelFolderOrFile(const QString& strFileOrFolderName) {
  return shellResult(shell::remove(strFileOrFolderName), kDeleteText);
}

int32_t CFileSystem::DelFolderOrFileToRecycled(const QString& strFileOrFolderName) {
  return shellResult(shell::moveToTrash(strFileOrFolderName), "文件删除到回收站API错");
}

int32_t CFileSystem::CopyFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto) {
  return shellResult(shell::copy(strFileorFolderFrom, strFileorFolderto), "文件复制API错");
}

int32_t CFileSystem::ReNameFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto) {
  return shellResult(shell::rename(strFileorFolderFrom, strFileorFolderto), "文件改名API错");
}

int32_t CFileSystem::MoveFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto) {
  return shellResult(shell::move(strFileorFolderFrom, strFileorFolderto), "文件移动API错");
}

int32_t CFileSystem::CreateFolder(const QString& strfolder) {
  platform::err().clear();
  const QString path = platform::toSlashes(strfolder);
  const QByteArray name = QFile::encodeName(path);
  // An empty name is treated as a missing path without calling mkdir.
  int e = name.isEmpty() ? ENOENT : 0;
  platform::passFaultPoint(platform::FaultStep::File);
  if (!e && ::mkdir(name.constData(), 0777) != 0) e = errno;
  if (!e) return 0;
  // The fallback for other failures, such as a folder that already exists. mkdir makes one level
  // only, so a missing parent gives PathNotFound.
  int32_t number = platform::errnum::PathFileAccess;
  QString text = QStringLiteral("Path/File access error");
  if (e == ENOENT || e == ENOTDIR) {
    number = platform::errnum::PathNotFound;
    text = QStringLiteral("Path not found");
  } else if (e == ENOSPC) {
    number = platform::errnum::DiskFull;
    text = QStringLiteral("Disk full");
  }
  platform::err().set(number, text, QStringLiteral("CFileSystem.CreateFolder"));
  return number;
}

int32_t CFileSystem::ClearOrCreateFolder(const QString& pcFolderName) {
  // Needed because the last line reads this state and the updater's shellResult does not clear it.
  platform::err().clear();
  QString name = common::trimBlanks(pcFolderName);
  if (name.endsWith('\\')) name.chop(1);
  int32_t result = 0;
  // Empty names and roots are refused before the delete below could empty a whole file system.
  if (name.isEmpty() || shell::isFilesystemRoot(platform::toSlashes(name)))
    result = shellResult(name.isEmpty() ? shell::result::InvalidPath : shell::result::RootFolder, kDeleteText);
  else if (!QFileInfo(platform::toSlashes(name)).isDir()) result = CreateFolder(name);
  else result = DelFolderOrFile(name + QStringLiteral("\\*"));
  // A recorded error wins over the shell's code; in the updater a failed delete records none, so
  // its code is returned.
  return platform::err().isSet() ? platform::err().number() : result;
}

namespace common {

QString followedFolder(const QString& folder) {
  const QFileInfo info(platform::toSlashes(folder));
  // A link that does not lead to a folder, like any plain path, comes back exactly as given,
  // without converted slashes.
  return info.isSymLink() && info.isDir() ? info.canonicalFilePath() : folder;
}

}  // namespace common
