/*
 * Plays the far end of socket connections inside the process, so client code written against
 * Stream and Listener runs without real sockets. An outgoing connect looks up a registered server
 * and ties the stream to a new peer; an incoming one parks a peer under a number until accept()
 * takes it. Stream and peer point at each other, and whichever goes first clears the other's
 * pointer. The client's signals are emitted at once, while the test's callbacks run later from the
 * event loop.
 */
#include "tests/support/fake_network.h"

#include <QHostAddress>
#include <QTimer>

using platform::socket::Listener;
using platform::socket::Stream;

namespace testsupport {

class FakeStream final : public Stream {
public:
  FakeStream(FakeNetwork& net, FakePeer* peer) : net_(net), peer_(peer) {
    if (peer_) peer_->stream = this;
  }
  ~FakeStream() override {
    // Null when the stream never connected, or when the network went first and detached it; then
    // there is no peer to tell.
    if (!peer_) return;
    peer_->stream = nullptr;
    peer_->clientClosed = true;
    if (peer_->onClientClosed) {
      // The timer gets a copy of the callback, because this stream is gone by the time it fires.
      auto cb = peer_->onClientClosed;
      QTimer::singleShot(0, [cb] { cb(); });
    }
  }

  void connectTo(const QString& host, quint16 port, quint16) override {
    // Recorded before the lookup, so connects that fail are listed too.
    net_.connects.append(host + ":" + QString::number(port));
    const QString ip = net_.resolve(host);
    if (ip.isEmpty()) {
      emit failed(platform::socket::sockerr::HostNotFound, "Host not found");
      return;
    }
    // A refused connection therefore reports resolved() and then failed(), while an unknown host
    // reports failed() alone.
    emit resolved();
    peer_ = net_.open(ip, port);
    if (!peer_) {
      emit failed(platform::socket::sockerr::ConnectionRefused, "Connection refused");
      return;
    }
    // Set before connected() is emitted, so a peer that sends from then on reaches this stream.
    peer_->stream = this;
    emit connected();
  }
  void write(const QByteArray& bytes) override {
    if (!peer_) return;
    // A slot on written() may drop this stream, so the rest uses only the local p; the network
    // keeps its peers until it is destroyed itself.
    FakePeer* p = peer_;
    p->writes.append(bytes);
    emit written(bytes.size());
    if (p->onData) {
      auto cb = p->onData;
      QTimer::singleShot(0, [cb, bytes] { cb(bytes); });
    }
  }
  qint64 pendingWrite() const override { return 0; }
  QByteArray readAll() override { return std::exchange(in_, {}); }
  qint64 available() const override { return in_.size(); }
  QString localAddress() const override { return net_.localIp; }
  quint16 localPort() const override { return 40001; }
  QString peerAddress() const override { return peer_ ? peer_->address : QString(); }
  quint16 peerPort() const override { return peer_ ? peer_->port : 0; }

  void deliver(const QByteArray& bytes) {
    in_.append(bytes);
    emit readable();
  }
  void endByPeer() { emit peerClosed(); }
  void resetByPeer() { emit failed(platform::socket::sockerr::ConnectionReset, "Connection reset by the peer"); }
  void detach() { peer_ = nullptr; }

private:
  FakeNetwork& net_;
  FakePeer* peer_;
  QByteArray in_;
};

class FakeListener final : public Listener {
public:
  explicit FakeListener(FakeNetwork& net) : net_(net) {}
  ~FakeListener() override {
    // A listener whose listen() failed still has port 0 and must not remove the entry of the one
    // that holds the port.
    if (port_ && net_.listeners.value(port_) == this) net_.listeners.remove(port_);
  }
  bool listen(quint16 port, int& number, QString& description) override {
    net_.listens.append(port);
    if (net_.busyPorts.contains(port) || net_.listeners.contains(port)) {
      number = platform::socket::sockerr::AddressInUse;
      description = "Address in use";
      return false;
    }
    port_ = port;
    net_.listeners.insert(port, this);
    return true;
  }
  quint16 port() const override { return port_; }
  void ask(qintptr id) { emit incoming(id); }

private:
  FakeNetwork& net_;
  quint16 port_ = 0;
};

QByteArray FakePeer::received() const {
  QByteArray all;
  for (const auto& w : writes) all.append(w);
  return all;
}
void FakePeer::send(const QByteArray& bytes) {
  // Without a stream, before accept() or after the client let go, the bytes are dropped.
  if (stream) stream->deliver(bytes);
}
void FakePeer::close() {
  if (stream) stream->endByPeer();
}
void FakePeer::reset() {
  if (stream) stream->resetByPeer();
}

FakeNetwork::FakeNetwork() { platform::socket::setBackend(this); }
FakeNetwork::~FakeNetwork() {
  platform::socket::setBackend(nullptr);
  // The peers die with the network, so streams that outlive it must forget them.
  for (auto& p : peers_)
    if (p->stream) p->stream->detach();
}

void FakeNetwork::serve(const QString& ip, quint16 port, std::function<void(FakePeer&)> onConnect) {
  servers_.insert(ip + ":" + QString::number(port), std::move(onConnect));
}

QString FakeNetwork::resolve(const QString& host) const {
  QHostAddress a;
  // An IPv4 literal resolves to itself and an IPv6 literal to "", which counts as host not found;
  // names need addHost().
  if (a.setAddress(host)) return a.protocol() == QAbstractSocket::IPv4Protocol ? host : QString();
  return hosts_.value(host);
}

FakePeer* FakeNetwork::newPeer(const QString& ip, quint16 port) {
  peers_.push_back(std::make_unique<FakePeer>());
  FakePeer* p = peers_.back().get();
  p->address = ip;
  p->port = port;
  return p;
}

FakePeer* FakeNetwork::open(const QString& ip, quint16 port) {
  auto it = servers_.find(ip + ":" + QString::number(port));
  if (it == servers_.end()) return nullptr;
  FakePeer* p = newPeer(ip, port);
  auto cb = it.value();
  // Delayed so that connectTo() first sets the peer's stream and emits connected(); what onConnect
  // sends then has a stream to arrive at.
  QTimer::singleShot(0, [cb, p] { cb(*p); });
  return p;
}

FakePeer* FakeNetwork::connectToClient(quint16 port, const QString& fromIp) {
  auto* l = static_cast<FakeListener*>(listeners.value(port));
  if (!l) return nullptr;
  FakePeer* p = newPeer(fromIp, 20);
  const qintptr id = nextId_++;
  // Must be parked before ask(), since a slot on incoming() may call accept() straight away.
  pending_.insert(id, p);
  l->ask(id);
  return p;
}

std::unique_ptr<Stream> FakeNetwork::makeStream() { return std::make_unique<FakeStream>(*this, nullptr); }
std::unique_ptr<Listener> FakeNetwork::makeListener() { return std::make_unique<FakeListener>(*this); }

std::unique_ptr<Stream> FakeNetwork::accept(qintptr id) {
  // Taking the entry out lets a number be accepted once; a second try gets null.
  FakePeer* p = pending_.take(id);
  if (!p) return nullptr;
  return std::make_unique<FakeStream>(*this, p);
}

QString FakeNetwork::pendingPeer(qintptr id) const {
  FakePeer* p = pending_.value(id);
  return p ? p->address : QString();
}

}  // namespace testsupport
