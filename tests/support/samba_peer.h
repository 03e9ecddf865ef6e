#pragma once
// A Samba server for the tests that hand in to a share: 127.0.0.1 on a port of its own, shares
// "handin" (read-write) and "readonly", one user. Needs root; `available()` is false otherwise.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class SambaPeer {
public:
  SambaPeer();
  ~SambaPeer();
  bool available() const { return ready_; }
  // Ends the server at once; its folders stay for the test to read.
  void stop();
  int port() const { return port_; }
  QString user() const { return QStringLiteral("ewexam"); }
  QString password() const { return QStringLiteral("Hand-in 1"); }
  QString url(const QString& share = "handin") const { return QStringLiteral("\\\\127.0.0.1\\") + share; }
  QString shareFolder() const { return dir_.path() + "/share"; }  // what "handin" serves
  QString readonlyFolder() const { return dir_.path() + "/readonly"; }

private:
  QTemporaryDir dir_;
  QProcess proc_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace testsupport
