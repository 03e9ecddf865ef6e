#pragma once
// Ends other programs by image name: the browsers and the exam client after a hand-in, backup
// or workstation change, the office programs before a judging pass. Never reports an error.
#include <QString>

#include <cstdint>

namespace modCloseProc {

void CloseBrowserProcesses();  // firefox.exe|baidubrowser.exe|360se.exe|chrome.exe|360chrome.exe|Zadudido.dll
void CloseOfficeProcesses();   // WINWORD.EXE|EXCEL.EXE|POWERPNT.EXE|Flash.exe

// The process listed last (highest pid) whose image matches the name; 0 when none does.
int32_t GetProcessIdByName(const QString& name);

// With a name, ends the last process of that name; otherwise the process `pid`. 1 when a
// process was ended, 0 otherwise. One process per call: others of the same name keep running.
int16_t KillProcess(const QString& name, int32_t pid);

}  // namespace modCloseProc
