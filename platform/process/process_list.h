#pragma once
// The processes of the system, named by their executable file, and ending one of them.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::process {

struct ProcessInfo {
  int32_t pid = 0;
  int32_t parentPid = 0;
  QString imageName;  // file name of the executable, no folder
};

// Every process in pid order. The image name is the file name of /proc/PID/exe, or of argv[0]
// when that link cannot be read; never the kernel's short name, which is cut at 15 characters.
// Processes with neither (kernel threads, zombies) are left out.
std::vector<ProcessInfo> listProcesses();

// Whether a process image is what a listed name means: equal without regard to case; a listed
// "X.exe" also means "X", since programs here carry no extension.
bool imageNameMatches(const QString& image, const QString& listed);

// Ends a process at once (SIGKILL). False when it could not be signalled.
bool killProcess(int32_t pid);

// Tests: only processes the filter accepts are listed (an empty filter lists all), so that a
// test never touches programs it did not start.
void setListFilter(std::function<bool(const ProcessInfo&)> filter);

}  // namespace platform::process
