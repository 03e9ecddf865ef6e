/*
 * Registers component libraries by loading them and calling their entry point, and writes the
 * desktop launcher. The entry runs on a worker thread so that a hanging library cannot hold the
 * caller beyond its time limit. Caller and worker share a small state block that settles which of
 * them unloads the library. The launcher text goes through two layers of escaping, one for the
 * command line and one for the file format.
 */
#include "updater/check_file_reg.h"

#include "common/component_registry.h"
#include "common/ini_file.h"
#include "common/settings.h"
#include "platform/component/component_abi.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <thread>

namespace Module1 {

QString GetSystemFolder() {
  // The size test keeps a bare "/" whole; "/a//" becomes "/a".
  QString folder = common::Settings::systemFolder();
  while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  return folder;
}

}  // namespace Module1

namespace modCheckFileReg {
namespace {

// Shared by the caller and the worker; whoever sees the other gone frees the library.
struct Worker {
  // Guards both flags. They are set and read under it, so exactly one side sees the other's flag
  // and the library is closed once.
  std::mutex m;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
};

// Desktop entry values: backslash escapes of the general string type.
QString escapeValue(const QString& v) {
  QString out;
  for (QChar c : v) {
    if (c == '\\') out += QLatin1String("\\\\");
    else if (c == '\n') out += QLatin1String("\\n");
    else if (c == '\t') out += QLatin1String("\\t");
    else if (c == '\r') out += QLatin1String("\\r");
    else out += c;
  }
  // Leading blanks of a value are dropped by readers of the format, so the first is written as
  // "\s"; later ones then no longer lead.
  if (out.startsWith(' ')) out.replace(0, 1, QLatin1String("\\s"));
  return out;
}

// The Exec key: a path with reserved characters is quoted, and "%" is doubled.
QString execValue(const QString& program) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = false;
  for (QChar c : program) quote = quote || reserved.contains(c);
  QString arg = program;
  arg.replace('%', QLatin1String("%%"));
  if (quote) {
    QString q;
    for (QChar c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    arg = '"' + q + '"';
  }
  // The quoted argument is escaped again as a value, so its backslashes double: /opt/a$b becomes
  // "/opt/a\$b" and then "/opt/a\\$b". Quoting must come first, or the file would read back
  // wrongly.
  return escapeValue(arg);
}

}  // namespace

// True says that the entry returned within limitMs. After a timeout the result is false, though
// the entry may still be running and finish later.
bool RegisterDllServer(const QString& path, bool unregister, int limitMs) {
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  if (!QFileInfo(path).isFile()) return false;
  // RTLD_NOW makes unresolved functions fail here, instead of in the middle of the entry call.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  auto entry = reinterpret_cast<ew_register_server_fn>(dlsym(handle, entryName));
  if (!entry) {
    dlclose(handle);
    return false;
  }
  // A component library of ours learns where the registry is before it registers.
  if (auto attach = reinterpret_cast<ew_component_attach_fn>(dlsym(handle, "ew_component_attach"))) {
    // A named variable, because host holds a bare pointer into it during the attach call.
    const QByteArray folder = QFile::encodeName(common::componentRegistryFolder());
    const ew_component_host host{EW_COMPONENT_ABI, folder.constData()};
    attach(&host);
  }

  auto worker = std::make_shared<Worker>();
  std::thread thread;
  try {
    // The worker block is captured by value as a shared pointer, so it outlives this function when
    // the thread is abandoned.
    thread = std::thread([worker, entry, handle] {
      entry();
      bool free = false;
      {
        std::lock_guard<std::mutex> lock(worker->m);
        worker->done = true;
        free = worker->abandoned;
      }
      worker->ended.notify_all();
      if (free) dlclose(handle);
    });
  } catch (...) {
    dlclose(handle);
    return false;
  }

  std::unique_lock<std::mutex> lock(worker->m);
  // The predicate covers an entry that ended before the wait began, whose notification nobody
  // heard.
  if (worker->ended.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return worker->done; })) {
    lock.unlock();
    thread.join();
    dlclose(handle);
    return true;
  }
  // Set while the lock is still held: the worker has not reported done, so it will see this flag
  // and close the library itself. Closing it here would unmap code that is still running.
  worker->abandoned = true;
  lock.unlock();
  thread.detach();
  return false;
}

QString DesktopEntryText(const QString& name, const QString& program) {
  // The three-value arg() substitutes in one pass, so a "%2" inside the name stays text. Icon is
  // no command line, so it takes the path without quoting or doubled "%".
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nIcon=%3\n")
      .arg(escapeValue(name), execValue(program), escapeValue(program));
}

void CreateDesktopShortcut() {
  try {
    const platform::AppPaths& app = platform::AppPaths::current();
    const QString name = Module1::ReadIniValue(app.join(QStringLiteral("client.ini")), QStringLiteral("initInfo"),
                                               QStringLiteral("shortcut"));
    // The name becomes a file name on the desktop, so one that is not plain makes no shortcut.
    if (name.isEmpty() || !platform::isPlainName(name)) return;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty()) return;
    const QString target = app.join(QStringLiteral("Zadudido"));
    QSaveFile out(platform::joinPath(desktop, name + QStringLiteral(".desktop")));
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(DesktopEntryText(name, target).toUtf8());
    // A launcher that desktops start without asking is an executable one.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Only now does the finished file take its final name, permissions included; an earlier exit
    // leaves an existing launcher as it was.
    out.commit();
  } catch (...) {}
}

}  // namespace modCheckFileReg
