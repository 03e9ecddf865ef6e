// Downloads the update package from BASE/uploads/soft/setup.rar into APPFOLDER/tmp/setup.rar the
// way the upgrade window does (HEAD, then the ranges), and prints the time taken, the program's
// peak resident size (kB) and whether the download ended with the success text.
//   updater_download_bench BASE APPFOLDER
#include "devtools/bench/proc_status.h"
#include "platform/paths.h"
#include "updater/upgrade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BASE APPFOLDER\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  platform::AppPaths::setCurrent(platform::AppPaths(folder, platform::mountPointOf(folder)));
  updater::Upgrade w;
  w.gcweb = QString::fromLocal8Bit(argv[1]);
  QElapsedTimer timer;
  timer.start();
  w.DownloadUpdatePackage();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  const bool ok = w.Label2 == QStringLiteral("升级下载完成，正在升级...");
  std::printf("seconds %.3f peak_kb %ld result %s\n", seconds, statusKb("VmHWM:"), ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
