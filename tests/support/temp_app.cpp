/*
 * Makes an app and a drive folder inside a temporary directory and installs them as the process's
 * AppPaths. The folders are deleted with the object, so it must live as long as the code under
 * test uses those paths.
 */
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

TempApp::TempApp() {
  root_ = dir_.path();
  app_ = root_ + "/app";
  drive_ = root_ + "/drive";
  QDir().mkpath(app_);
  QDir().mkpath(drive_);
  platform::AppPaths::setCurrent(platform::AppPaths(app_, drive_));
}

QString TempApp::path(const QString& relative) const { return platform::joinPath(app_, relative); }

QString TempApp::write(const QString& relative, const QByteArray& content) const {
  QString p = path(relative);
  writeFile(p, content);
  return p;
}

QString TempApp::mkdir(const QString& relative) const {
  QString p = path(relative);
  QDir().mkpath(p);
  return p;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
  // The parent folders come first because opening a QFile does not create them.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
}

}  // namespace testsupport
