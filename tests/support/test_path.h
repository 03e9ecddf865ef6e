#pragma once
// The PATH of a test program and of everything it runs: one folder of links to the machine tools
// that the tests and their peers name, so that another tool installed on the machine (a system
// `rar` found where the application folder has none) cannot change a result.
#include <QString>
#include <QStringList>

namespace testsupport {

// The tools linked into the folder, by name.
const QStringList& pathTools();

// Makes the folder from the machine's PATH and makes it the process's whole PATH. Call once,
// first thing in main.
void usePrivatePath();

}  // namespace testsupport
