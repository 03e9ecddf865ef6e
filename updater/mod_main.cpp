#include "updater/mod_main.h"

#include "common/file_system.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "updater/check_file_reg.h"
#include "updater/launch.h"

#include <QDir>
#include <QFileInfo>

namespace ModMain {
namespace {

QStringList filesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

QString WaitText(int counter) { return QStringLiteral("正在初始化......") + QString::number(counter); }

void Deploy() {
  const platform::AppPaths& app = platform::AppPaths::current();
  const QString dllFolder = app.join(QStringLiteral("DLL"));
  const QString noregFolder = app.join(QStringLiteral("noreg"));
  const QString system = Module1::GetSystemFolder();
  const QString into = system + '/';
  platform::Ui& ui = platform::ui();
  CFileSystem fs;
  int counter = 1;

  fs.CopyFolderOrFile(platform::joinPath(dllFolder, QStringLiteral("scrrun.dll")), into);
  updater::startRegistration(platform::joinPath(system, QStringLiteral("scrrun.dll")));

  if (QFileInfo(dllFolder).isDir()) {
    ui.showWait(WaitText(counter));
    for (const QString& name : filesOf(dllFolder)) {
      const QString source = platform::joinPath(dllFolder, name);
      const QString installed = platform::joinPath(system, name);
      if (name == QLatin1String("doride.dll") || name == QLatin1String("voderav.dll")) {
        updater::startRegistration(source);
      } else if (!QFileInfo(installed).isFile() || !modCheckFileReg::RegisterDllServer(installed, false)) {
        if (fs.CopyFolderOrFile(source, into) == 0) updater::startRegistration(installed);
        else ui.msg(QStringLiteral("文件") + name + QStringLiteral("注册失败，请重试"));
      }
      ++counter;
      ui.pumpEvents();
      ui.setWaitText(WaitText(counter));
    }
  }

  if (QFileInfo(noregFolder).isDir()) {
    ui.showWait(WaitText(counter));
    for (const QString& name : filesOf(noregFolder)) {
      if (!QFileInfo(platform::joinPath(system, name)).isFile() &&
          fs.CopyFolderOrFile(platform::joinPath(noregFolder, name), into) != 0)
        ui.msg(QStringLiteral("文件") + name + QStringLiteral("复制失败，请重试"));
      ++counter;
      ui.pumpEvents();
      ui.setWaitText(WaitText(counter));
    }
  }

  modCheckFileReg::CreateDesktopShortcut();
}

}  // namespace ModMain
