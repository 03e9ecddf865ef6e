#pragma once
// Registering a component library inside the updater's own process, and the desktop shortcut.
#include <QString>

namespace Module1 {

// The system folder (the settings file's SystemFolder), without a trailing "/".
QString GetSystemFolder();

}  // namespace Module1

namespace modCheckFileReg {

constexpr int kRegisterLimitMs = 10000;

// Loads the library and runs its DllRegisterServer (DllUnregisterServer when unregister) on a
// worker thread, waiting at most limitMs. True when the entry ran to its end in time, whatever it
// returned. A worker that outlives the wait keeps the library loaded and frees it when it ends.
bool RegisterDllServer(const QString& path, bool unregister, int limitMs = kRegisterLimitMs);

// Writes the desktop launcher "<desktop>/<shortcut>.desktop" for the updater of this application
// folder when client.ini names one (a plain name). Every failure is swallowed.
void CreateDesktopShortcut();

// The launcher file's text for a program and a name (values escaped as desktop entries need).
QString DesktopEntryText(const QString& name, const QString& program);

}  // namespace modCheckFileReg
