#pragma once
// The tool's command runner: runs a program hidden and waits, pumping nothing, until it ends.
#include "platform/process/command_runner.h"

#include <QString>
#include <QStringList>

namespace Module1 {

// The file a program name stands for. A name with a folder ('\' read as '/') is taken as it is;
// a bare name is looked for in the application folder (the name, then the name + ".exe", letter
// case aside), then on PATH, never in the current folder. "" when nothing is found.
QString FindProgram(const QString& program);

// Runs the program with `args` (each one argument, passed unchanged) in `workingFolder` (empty:
// the current folder) and returns its exit status once it has ended; callers of the system
// ignore it. A program that cannot be started throws RunError (53 when it does not exist) and
// nothing is waited for. `environment` ("NAME=value") goes to the child's environment only.
platform::process::ExitStatus ShellAndWait(const QString& program, const QStringList& args = {},
                                           const QString& workingFolder = {}, const QStringList& environment = {});

}  // namespace Module1
