// ew-regcomp [--app FOLDER] LIBRARY...
//
// Registers each component library in the component registry that FOLDER's settings.ini names
// (FOLDER defaults to the current folder): loads it and calls its DllRegisterServer.
// The judge of a demo folder: ew-regcomp --app APP APP/voderav.dll
#include "common/component_registry.h"
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QStringList args = qapp.arguments().mid(1);
  QString app = QDir::currentPath();
  if (args.size() >= 2 && args.first() == "--app") {
    args.removeFirst();
    app = QFileInfo(args.takeFirst()).absoluteFilePath();
  }
  if (args.isEmpty()) {
    std::fputs("usage: ew-regcomp [--app FOLDER] LIBRARY...\n", stderr);
    return 2;
  }
  platform::AppPaths::setCurrent(platform::AppPaths(app, platform::mountPointOf(app)));
  int failed = 0;
  for (const QString& library : args) {
    try {
      platform::component::registerServer(library, common::componentRegistryFolder());
      std::printf("registered %s\n", library.toLocal8Bit().constData());
    } catch (const platform::RunError& e) {
      std::fprintf(stderr, "ew-regcomp: %s\n", e.description().toLocal8Bit().constData());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
