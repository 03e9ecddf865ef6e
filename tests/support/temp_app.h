#pragma once
// A temporary application folder for a test: sets the process's AppPaths to it (the drive root
// is a folder of its own beside it, so the answer folder stays inside the test's space) and
// restores nothing on purpose: every test that needs one makes its own.
#include "platform/paths.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TempApp {
public:
  TempApp();
  const QString& root() const { return root_; }    // holds app/ and drive/
  const QString& app() const { return app_; }      // the application folder
  const QString& drive() const { return drive_; }  // the drive root (answer folder's parent)
  QString path(const QString& relative) const;     // inside the application folder
  // Writes a file (parents created) and returns its path.
  QString write(const QString& relative, const QByteArray& content) const;
  QString mkdir(const QString& relative) const;

private:
  QTemporaryDir dir_;
  QString root_, app_, drive_;
};

// Reads a whole file ("" when missing).
QByteArray readFile(const QString& path);
// Writes a whole file, parents created; throws std::runtime_error when it cannot.
void writeFile(const QString& path, const QByteArray& content);

}  // namespace testsupport
