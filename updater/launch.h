#pragma once
// The programs the updater starts and never waits for: the registration program (our stand-in
// of the system's library registration command), the exam client and start.exe.
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {
class RunError;
}

namespace updater {

// The registration program: "ew-regcomp" of the application folder, else the one on PATH, else
// the application folder's path again (never a bare name, which would be looked up in the
// current folder), so that the start fails with "file not found".
QString registrationProgram();

// Starts a program without waiting. A start failure throws RunError.
void startProgram(const QString& program, const QStringList& args, bool quiet = false);

// Registers a library the way the system's registration command does: silently, in a process
// of its own, not waited for. A start failure throws RunError.
void startRegistration(const QString& libraryPath);

// Starts the exam client "Zadudido.dll" of the application folder and ends the program at
// once. When it cannot be started, the failure is reported and the program ends all the same.
[[noreturn]] void startExamClientAndEnd();

// An error nothing handles: a message naming it (critical icon, the program's title), then the
// program ends.
[[noreturn]] void endWithError(const platform::RunError& e);

// Tests: every start is handed here instead of running a process; checked: only after the
// checks a real start makes (a start they refuse throws as the real one does).
void setStartRecorder(std::function<void(const QString& program, const QStringList& args)> recorder,
                      bool checked = false);

}  // namespace updater
