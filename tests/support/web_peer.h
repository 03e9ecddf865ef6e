#pragma once
// The scripted web server of tests/peers/web_peer.py, driven from a test.
//
//   testsupport::WebPeer peer;                      // starts it on 127.0.0.1, a free port
//   peer.queue("/InteractData/x.aspx", {200, {{"Content-Type", "text/xml"}}, "<root/>"});
//   peer.queue("/p", testsupport::PeerReply::closing());   // close without any reply
//   ... call the code under test with peer.url("/InteractData/x.aspx?a=1") ...
//   QList<PeerRequest> seen = peer.requests();      // every request so far, in arrival order
//   seen[0].raw / method / path / query / headers / body
//
// Replies are queued per path (the query does not count) and used once each, in order; a request
// without a queued reply gets 404 with an empty body. The log entry of a request is on disk
// before its reply is sent. WebPeer::Options{.tls = true} serves https with a certificate for
// 127.0.0.1 and localhost signed by a CA made for this peer (caFile()); clients trust it only
// when told to (SSL_CERT_FILE). bodyLogLimit >= 0 keeps only the size and MD5 of longer bodies.
// The destructor stops the server by its pid.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

struct PeerReply {
  PeerReply() = default;
  PeerReply(int s, QList<QPair<QByteArray, QByteArray>> h = {}, QByteArray b = {})
      : status(s), headers(std::move(h)), body(std::move(b)) {}

  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  double delaySeconds = 0;
  double dripSeconds = 0;  // > 0: the reply goes in pieces of dripBytes, this long apart
  int dripBytes = 1;
  bool close = false;  // close the connection without a reply
  bool reset = false;  // the same, with a reset
  QByteArray raw;      // when not empty: the whole reply, sent as it is

  static PeerReply closing() {
    PeerReply r;
    r.close = true;
    return r;
  }
  static PeerReply resetting() {
    PeerReply r;
    r.reset = true;
    return r;
  }
};

struct PeerRequest {
  QByteArray method, target, path, query;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  qint64 bodySize = 0;
  QByteArray bodyMd5;                               // lower-case hex
  QByteArray raw;                                   // the request as received: head and (kept) body
  QByteArray header(const QByteArray& name) const;  // first of that name, any case
};

// A CA and a server certificate for 127.0.0.1 / localhost it signed, made with openssl in dir.
struct TestCertificates {
  QString caFile, certFile, keyFile;
};
TestCertificates makeTestCertificates(const QString& dir);

class WebPeer {
public:
  struct Options {
    bool tls = false;
    qint64 bodyLogLimit = -1;
  };
  WebPeer() : WebPeer(Options{}) {}
  explicit WebPeer(Options options);
  ~WebPeer();
  WebPeer(const WebPeer&) = delete;
  WebPeer& operator=(const WebPeer&) = delete;

  bool running() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString url(const QString& pathAndQuery) const;  // "http(s)://127.0.0.1:PORT" + pathAndQuery
  QString caFile() const { return certs_.caFile; }
  void queue(const QString& path, const PeerReply& reply);
  QList<PeerRequest> requests() const;
  void stop();

private:
  QTemporaryDir dir_;
  QProcess process_;
  TestCertificates certs_;
  bool tls_ = false;
  quint16 port_ = 0;
  int seq_ = 0;
};

}  // namespace testsupport
