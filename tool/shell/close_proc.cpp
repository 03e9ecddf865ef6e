#include "tool/shell/close_proc.h"

#include "platform/process/process_list.h"

#include <QStringList>

#include <vector>

namespace modCloseProc {
namespace {

// The last process of each name, all found in one walk of the process list.
void killEach(const QString& names) {
  const QStringList listed = names.split('|');
  std::vector<int32_t> last(static_cast<size_t>(listed.size()), 0);
  for (const auto& p : platform::process::listProcesses())
    for (qsizetype i = 0; i < listed.size(); ++i)
      if (platform::process::imageNameMatches(p.imageName, listed[i])) last[static_cast<size_t>(i)] = p.pid;
  for (int32_t pid : last) platform::process::killProcess(pid);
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
