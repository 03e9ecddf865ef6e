/*
 * Runs the Python web server as a child process and talks to it through files in one temporary
 * folder. The constructor makes certificates when https is asked for, starts the script and learns
 * the port from its first output line. queue drops numbered JSON files into queue/, and requests
 * reads the numbered entries in log/ back into PeerRequest values. port_ is the shared sign of
 * life: it is set only once the server has reported its port, so check running() before using url.
 */
#include "tests/support/web_peer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <map>

namespace testsupport {

namespace {

// Works inside dir, so the bare file names in args land there. A program that cannot start, runs
// past 30 seconds, crashes or exits with a code other than 0 gives false.
bool runOpenssl(const QString& dir, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("openssl", args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Headers travel as an array of [name, value] pairs, not as an object, which keeps their order and
// repeated names.
QList<QPair<QByteArray, QByteArray>> headersOf(const QJsonValue& v) {
  QList<QPair<QByteArray, QByteArray>> out;
  for (const QJsonValue& h : v.toArray())
    out.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toLatin1()});
  return out;
}

QByteArray b64(const QJsonValue& v) { return QByteArray::fromBase64(v.toString().toLatin1()); }

}  // namespace

// The first match wins; an absent header and one with an empty value both come back empty.
QByteArray PeerRequest::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

// The steps build on each other: the self-signed CA, then the server's key and request, then the
// certificate signed with the CA's key. The && chain stops at the first failure, and the empty
// struct returned then is what the WebPeer constructor tests through caFile.
TestCertificates makeTestCertificates(const QString& dir) {
  const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  QFile ext(dir + "/server.ext");
  if (ext.open(QIODevice::WriteOnly))
    ext.write(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n");
  // Closed before openssl runs, so that the buffered text is on disk when -extfile reads it.
  ext.close();
  const bool ok =
      runOpenssl(dir, QStringList{"req", "-x509"} + ec +
                          QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test CA"}) &&
      runOpenssl(dir, QStringList{"req"} + ec +
                          QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
      runOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
                       "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
  if (!ok) return {};
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

WebPeer::WebPeer(Options options) : tls_(options.tls) {
  QStringList args = {QStringLiteral(EW_SOURCE_DIR "/tests/peers/web_peer.py"), dir_.path()};
  if (tls_) {
    certs_ = makeTestCertificates(dir_.path());
    // Without certificates the server is not started; port_ stays 0 and running() is false.
    if (certs_.caFile.isEmpty()) return;
    args << "--cert" << certs_.certFile << "--key" << certs_.keyFile;
  }
  if (options.bodyLogLimit >= 0) args << "--body-log-limit" << QString::number(options.bodyLogLimit);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start("/usr/bin/python3", args);
  if (!process_.waitForStarted(10000)) return;
  // Output may arrive in pieces, so this waits until a whole line is there. It gives up when 10
  // seconds pass without new output or the process ends.
  while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {}
  const QByteArray line = process_.readLine().trimmed();
  // "PORT 8080" gives 8080 from position 5 on; another first line leaves port_ at 0.
  if (line.startsWith("PORT ")) port_ = static_cast<quint16>(line.mid(5).toUInt());
}

WebPeer::~WebPeer() { stop(); }

// Can be called again, as the destructor does after a test's own stop: a process that is not
// running is left alone. SIGTERM gets 5 seconds to work before SIGKILL.
void WebPeer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  if (!process_.waitForFinished(5000)) {
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }
  port_ = 0;
}

QString WebPeer::url(const QString& pathAndQuery) const {
  // The path goes in last because a later arg() would take a "%2" inside it for a place marker.
  return QString("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(pathAndQuery);
}

void WebPeer::queue(const QString& path, const PeerReply& reply) {
  QJsonObject o;
  o["path"] = path;
  o["status"] = reply.status;
  QJsonArray headers;
  for (const auto& h : reply.headers)
    headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromUtf8(h.second)});
  o["headers"] = headers;
  // Base64, since a JSON string cannot carry arbitrary bytes.
  o["body_b64"] = QString::fromLatin1(reply.body.toBase64());
  o["delay"] = reply.delaySeconds;
  o["drip"] = reply.dripSeconds;
  o["drip_bytes"] = reply.dripBytes;
  o["close"] = reply.close;
  o["reset"] = reply.reset;
  if (!reply.raw.isEmpty()) o["raw_b64"] = QString::fromLatin1(reply.raw.toBase64());
  const QString final = QString("%1/queue/%2.json").arg(dir_.path()).arg(++seq_);
  QFile f(final + ".tmp");
  if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
  f.close();
  // The .json name appears only after the content is written and closed, so a reader that looks
  // for that name never meets half a file.
  QFile::rename(final + ".tmp", final);
}

QList<PeerRequest> WebPeer::requests() const {
  // Sorted by number, not by file name: by name "10.json" would come before "2.json", which would
  // break the arrival order.
  std::map<int, PeerRequest> bySeq;
  const QDir log(dir_.path() + "/log");
  for (const QString& name : log.entryList({"*.json"}, QDir::Files)) {
    QFile f(log.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    PeerRequest r;
    r.method = o["method"].toString().toLatin1();
    r.target = o["target"].toString().toLatin1();
    r.path = o["path"].toString().toLatin1();
    r.query = o["query"].toString().toLatin1();
    r.headers = headersOf(o["headers"]);
    r.body = b64(o["body_b64"]);
    r.bodySize = o["body_size"].toInteger();
    r.bodyMd5 = o["body_md5"].toString().toLatin1();
    r.raw = b64(o["raw_b64"]);
    bySeq[name.section('.', 0, 0).toInt()] = r;
  }
  QList<PeerRequest> out;
  for (auto& [seq, r] : bySeq) out.append(r);
  return out;
}

}  // namespace testsupport
