#pragma once
// The starting files of an operation question, kept in Filedata.dat (table FileConTentS) in the
// item layout, written back to disk as a tree of folders and files.
#include <QString>

namespace modSaveFileTodb {

// Writes every row of the question under destFolder, which the caller has made. The last
// failure is left as the current error (the caller tests it), a target file refused as
// permission denied included; the rows after a failed one are still written. A stored path that
// would leave destFolder is a failure of that row only.
void RestoreQuestionFiles(const QString& qstNo, const QString& destFolder);

// Rewrites relativePath with '/' only and makes its missing folders under baseFolder (for a
// file, type 1, all but the last part). Existing folders are used as they are, names matched
// without regard to letter case; a path that would leave baseFolder makes nothing.
void CreateFolderChain(QString& relativePath, const QString& baseFolder, int fileType);

}  // namespace modSaveFileTodb
