/*
 * Ends programs by image name, looking up a process id in the current process list and killing
 * that one process. The two fixed groups do this once for each name in a "|" list and ignore the
 * results, so a program that is not running does not hold up the rest.
 */
#include "tool/shell/close_proc.h"

#include "platform/process/process_list.h"

#include <QStringList>

namespace modCloseProc {
namespace {

void killEach(const QString& names) {
  for (const QString& name : names.split('|')) KillProcess(name, 0);
}

}  // namespace

void CloseBrowserProcesses() {
  killEach(QStringLiteral("firefox.exe|baidubrowser.exe|360se.exe|chrome.exe|360chrome.exe|Zadudido.dll"));
}

void CloseOfficeProcesses() { killEach(QStringLiteral("WINWORD.EXE|EXCEL.EXE|POWERPNT.EXE|Flash.exe")); }

int32_t GetProcessIdByName(const QString& name) {
  int32_t found = 0;
  for (const auto& p : platform::process::listProcesses())
    if (platform::process::imageNameMatches(p.imageName, name)) found = p.pid;
  return found;
}

int16_t KillProcess(const QString& name, int32_t pid) {
  // A name overrides the pid passed in; if nothing matches, pid becomes 0.
  if (!name.isEmpty()) pid = GetProcessIdByName(name);
  return platform::process::killProcess(pid) ? 1 : 0;
}

}  // namespace modCloseProc
