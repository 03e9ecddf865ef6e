#pragma once
// nginx serving a folder on 127.0.0.1 with a free port, keeping connections open; logs
// "METHOD RANGE" per request, and the connection's serial number in connections().
// running() is false when it did not start; the destructor stops it.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class NginxPeer {
public:
  explicit NginxPeer(const QString& root);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  bool running() const { return port_ != 0; }
  QString url(const QString& path) const;
  QStringList log() const { return log("access.log"); }
  QStringList connections() const { return log("connections.log"); }

private:
  bool start(const QString& root, quint16 port);
  QStringList log(const char* file) const;
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace testsupport
