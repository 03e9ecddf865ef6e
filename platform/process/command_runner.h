#pragma once
// Starts a program and blocks until it ends: no shell, no re-quoting, stdin, stdout and stderr on
// /dev/null, no descriptor of ours leaks into the child. Nothing is pumped while it runs.
#include <QString>
#include <QStringList>

namespace platform::process {

struct ExitStatus {
  int code = 0;    // the exit code when the child exited
  int signal = 0;  // the signal that ended it; 0 when it exited
};

// Runs `program` (a path, used as given; a relative one means the current folder's) with
// `args` in `workingFolder` (empty: the current folder). A start failure throws RunError:
// 53 for a missing program, 70 when it cannot be executed, 76 for a missing working folder.
// `environment` entries ("NAME=value") are added to the child's inherited environment, replacing
// a variable of the same name; unlike arguments, only the child's owner can read them in /proc.
ExitStatus runAndWait(const QString& program, const QStringList& args, const QString& workingFolder = {},
                      const QStringList& environment = {});

}  // namespace platform::process
