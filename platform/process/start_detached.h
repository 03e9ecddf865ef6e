#pragma once
// Starts a program and does not wait for it: no shell, no re-quoting, stdin from /dev/null. The
// child is not our child for long (it is handed to init), so nothing is left to reap.
#include <QString>
#include <QStringList>

namespace platform::process {

// Runs `program` (a path, used as given) with `args` in `workingFolder` (empty: the current
// folder). quiet: its output goes to /dev/null. A start failure throws RunError: 53 for a missing
// program, 70 when it cannot be executed, 76 for a missing working folder.
void startDetached(const QString& program, const QStringList& args, const QString& workingFolder = {},
                   bool quiet = false);

// The checks startDetached makes before it starts anything: the same RunError when the program
// is missing or cannot be executed, or the working folder is missing.
void checkStartable(const QString& program, const QString& workingFolder = {});

}  // namespace platform::process
