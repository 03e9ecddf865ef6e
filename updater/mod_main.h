#pragma once
// The updater's start-up: deploys the exam client's component libraries on the workstation
// before the upgrade window opens.
#include <QString>

namespace ModMain {

// "正在初始化......" and the counter.
QString WaitText(int counter);

// Copies and registers the scripting runtime, registers or copies every library of the DLL
// folder, copies what the noreg folder holds into the system folder where it is missing and
// writes the desktop shortcut. A registration that cannot be started throws RunError.
void Deploy();

}  // namespace ModMain
