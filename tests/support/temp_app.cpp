/*
 * Gives a test a throwaway folder with app and drive side by side and points the process-wide
 * AppPaths at them as soon as a TempApp is built. Its path, write and mkdir resolve names against
 * the app folder, and write hands over to writeFile, which makes the parents on the way. The tree
 * goes when dir_ is destroyed, so a TempApp has to outlive the code that uses its paths.
 */
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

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
  // A file that cannot be opened reads as empty, so a caller cannot tell it from an empty one.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeFile(const QString& path, const QByteArray& content) {
  // A fixture that cannot be written would make a test pass or fail for the wrong reason.
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw std::runtime_error("cannot make the folder of " + path.toStdString());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size() || !f.flush())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + f.errorString().toStdString());
}

}  // namespace testsupport
