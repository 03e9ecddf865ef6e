/*
 * Asks the system for an unused loopback port and finds out through /proc whether a given process
 * listens on a port. A test takes a port from the first function, starts a server on it and polls
 * the second.
 */
#include "tests/support/free_port.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTcpServer>

#include <stdexcept>

namespace testsupport {

quint16 freePort() {
  QTcpServer s;
  if (!s.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port on 127.0.0.1");
  return s.serverPort();
}

bool listensOn(qint64 pid, quint16 port) {
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (pid <= 0 || !table.open(QIODevice::ReadOnly)) return false;
  // "sl local_address rem_address st ... uid timeout inode"; 0A is LISTEN.
  const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  // The table knows sockets only by inode, so matching ones are collected first and then looked
  // for among the descriptors of pid, whose links read like socket:[4711].
  QSet<QByteArray> inodes;
  table.readLine();
  while (!table.atEnd()) {
    const QList<QByteArray> f = table.readLine().simplified().split(' ');
    if (f.size() > 9 && f[1] == local && f[3] == "0A") inodes.insert("socket:[" + f[9] + "]");
  }
  if (inodes.isEmpty()) return false;
  const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System))
    if (inodes.contains(QFile::symLinkTarget(fds + '/' + fd).section('/', -1).toUtf8())) return true;
  return false;
}

}  // namespace testsupport
