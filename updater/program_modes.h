#pragma once
// Execute bits across an installation. A package made on Windows, or from files without an
// execute bit, brings its programs as plain files; what replaces a program must stay runnable.
// Failures throw platform::RunError.
#include <QString>

namespace updater {

// The owner gets the execute bit of a regular file, group and others where they may read.
// Anything else (missing, a link, a folder) is left alone.
void makeExecutable(const QString& path);

// Before source's content is copied over target: each regular file below source whose
// counterpart below target is an executable regular file becomes executable itself, so that
// the copy, which keeps modes, leaves the program runnable. A link on the target side counts as
// the file it leads to (the copy puts the new file in the link's place); no link is followed
// into a folder on either side, and a folder missing on the target side is not looked into there.
void keepProgramsExecutable(const QString& source, const QString& target);

}  // namespace updater
