#include "updater/launch.h"

#include "platform/current_error.h"
#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/process/start_detached.h"
#include "platform/ui.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace updater {
namespace {

// A static inside a function is built at first use, so the recorder can be set before this unit's
// globals are initialised.
std::function<void(const QString&, const QStringList&)>& recorder() {
  static std::function<void(const QString&, const QStringList&)> r;
  return r;
}
bool g_checkedRecorder = false;

}  // namespace

QString registrationProgram() {
  const QString name = QStringLiteral("ew-regcomp");
  const QString local = platform::AppPaths::current().join(name);
  if (QFileInfo(local).isFile()) return local;
  const QString found = QStandardPaths::findExecutable(name);
  return found.isEmpty() ? local : found;
}

void startProgram(const QString& program, const QStringList& args, bool quiet) {
  if (recorder()) {
    // A refused program throws here, before the recorder sees it, so a refused start is not
    // recorded.
    if (g_checkedRecorder) platform::process::checkStartable(program);
    recorder()(program, args);
    return;
  }
  platform::process::startDetached(program, args, {}, quiet);
}

void startRegistration(const QString& libraryPath) {
  startProgram(registrationProgram(), {QStringLiteral("--app"), platform::AppPaths::current().appFolder(), libraryPath},
               true);
}

void startExamClientAndEnd() {
  const QString client = platform::AppPaths::current().join(QStringLiteral("Zadudido.dll"));
  try {
    startProgram(client, {});
  } catch (const platform::RunError& e) {
    const QString text = e.number() == platform::errnum::FileNotFound ? QStringLiteral("找不到考试客户端程序：")
                                                                      : QStringLiteral("不能启动考试客户端程序：");
    platform::ui().msg(text + client, {}, platform::MsgIcon::Critical);
    platform::endProgram(1);
  }
  platform::endProgram(0);
}

void endWithError(const platform::RunError& e) {
  platform::ui().msg(e.description(), {}, platform::MsgIcon::Critical);
  platform::endProgram(1);
}

void setStartRecorder(std::function<void(const QString&, const QStringList&)> r, bool checked) {
  recorder() = std::move(r);
  g_checkedRecorder = checked;
}

}  // namespace updater
