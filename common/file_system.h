#pragma once
// File operations of both programs: copy, move, rename and delete with the shell's semantics,
// folder creation and emptying. Every method returns 0 on success. In the tool a failed shell
// operation also leaves error 999 with a text naming the operation as the current error; the
// updater's build only returns the result.
#include "common/program_build.h"

#include "platform/current_error.h"

#include <QString>

#include <cstdint>

class CFileSystem {
public:
  static constexpr int32_t ShellError = 999;

  CFileSystem();  // the running program's build
  explicit CFileSystem(common::ProgramBuild build);

  int32_t DelFolderOrFile(const QString& strFileOrFolderName);
  int32_t DelFolderOrFileToRecycled(const QString& strFileOrFolderName);
  int32_t CopyFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto);
  int32_t ReNameFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto);
  int32_t MoveFolderOrFile(const QString& strFileorFolderFrom, const QString& strFileorFolderto);

  // One folder whose parent exists; the creation error's number (left as the current error).
  int32_t CreateFolder(const QString& strfolder);

  // Creates the folder when missing, else deletes everything inside it. An empty name or a
  // filesystem root is refused as a failed delete.
  int32_t ClearOrCreateFolder(const QString& pcFolderName);

private:
  int32_t shellResult(int32_t result, const char* description);
  common::ProgramBuild build_;
};

namespace common {

// A folder the tool names itself (the answer folder, tmp, the folders of databak) may be a link
// an installation made on purpose: the folder it leads to, resolved once here for the folder
// operations, which follow no link below the path they are given. Any other path comes back as
// it was.
QString followedFolder(const QString& folder);

// Runs one file operation as a step of a feature: true when it returned 0; an error it raised
// goes into the current error.
template <class F>
bool fileStep(F&& operation) {
  int32_t result = -1;
  return platform::step([&] { result = operation(CFileSystem()); }) && result == 0;
}

}  // namespace common
