/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child and waits
 * until that very child listens on the chosen port. The constructor tries up to three ports. port_
 * is set only on success and so doubles as the running flag, while the log files in the same
 * folder tell the test what was requested.
 */
#include "tests/support/nginx_peer.h"

#include "tests/support/free_port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace testsupport {

NginxPeer::NginxPeer(const QString& root) {
  // A port another test's server took between our look and nginx's bind: again on another one.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (start(root, freePort())) return;
}

bool NginxPeer::start(const QString& root, quint16 port) {
  const QString d = dir_.path();
  // With daemon and master process off, nginx stays the single process that process_ started; both
  // listensOn() and the destructor's signal rely on that pid.
  const QString conf = QStringLiteral(
                           "daemon off; master_process off; pid %1/nginx.pid; error_log %1/error.log;\n"
                           "events {}\n"
                           "http {\n"
                           "  log_format r '$request_method $http_range';\n"
                           "  log_format c '$connection';\n"
                           "  access_log %1/access.log r;\n"
                           "  access_log %1/connections.log c;\n"
                           "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fcgi;\n"
                           "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                           "  keepalive_requests 100000;\n"
                           "  server { listen 127.0.0.1:%2; root %3; }\n"
                           "}\n")
                           .arg(d)
                           .arg(port)
                           .arg(root);
  QFile f(d + "/nginx.conf");
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(conf.toUtf8());
  f.close();
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start(QStringLiteral("/usr/sbin/nginx"), {"-p", d, "-c", d + "/nginx.conf"});
  if (!process_.waitForStarted(5000)) return false;
  QElapsedTimer t;
  t.start();
  // Ends early when nginx exits, as it does when the port is taken, so the next attempt need not
  // wait ten seconds.
  while (t.elapsed() < 10000 && process_.state() == QProcess::Running) {
    if (listensOn(process_.processId(), port)) {  // ours, not another test's on the same port
      port_ = port;
      return true;
    }
    QThread::msleep(20);
  }
  // The next attempt reuses process_, which cannot be started again while it still runs.
  if (process_.state() != QProcess::NotRunning) process_.kill();
  process_.waitForFinished(2000);
  return false;
}

NginxPeer::~NginxPeer() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  if (!process_.waitForFinished(5000)) process_.kill();
  process_.waitForFinished(2000);
}

// The path follows the port directly and therefore has to begin with a slash.
QString NginxPeer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

// Gives one entry per logged request, and an empty list when the file cannot be opened.
QStringList NginxPeer::log(const char* file) const {
  QFile f(dir_.path() + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace testsupport
