// The real backend: non-blocking IPv4 sockets watched by the event loop, a QTcpServer for
// listening. Streams read the socket themselves because a reset must stay distinguishable from
// an orderly close (a reset download is a failure, never a complete file).
#include "platform/socket/socket_backend.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>

#include <functional>
#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::socket {

// The description is filled in on every path, together with the returned number. EPIPE from a send
// and ECONNRESET from a receive both become 10054, so a reset reads the same in either direction;
// an errno without a case of its own becomes 10053.
int errorFromErrno(int e, QString& description) {
  switch (e) {
    case ECONNREFUSED: description = "Connection refused"; return sockerr::ConnectionRefused;
    case ECONNRESET: case EPIPE: description = "Connection reset by the peer"; return sockerr::ConnectionReset;
    case ETIMEDOUT: description = "Connection timed out"; return sockerr::TimedOut;
    case ENETUNREACH: case EHOSTUNREACH: description = "Network unreachable"; return sockerr::NetworkUnreachable;
    case EADDRINUSE: description = "Address in use"; return sockerr::AddressInUse;
    case EADDRNOTAVAIL: description = "Address not available"; return sockerr::AddressNotAvailable;
    default: description = "Connection aborted"; return sockerr::ConnectionAborted;
  }
}

namespace {

QString addressText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

// Owns one descriptor and gets it open in two ways: connectTo, start and the first onWritable for
// an outgoing connection, or adopt for an accepted one; both end in becomeOpen. Until then open_
// is false, which is how onWritable tells a finished connect from room to send. in_ keeps received
// bytes until readAll, out_ keeps bytes the kernel has not taken yet.
class TcpStream final : public Stream {
public:
  TcpStream() = default;
  // Takes over an already connected descriptor and emits no connected(), since nothing can be
  // listening to the signals during construction.
  explicit TcpStream(int fd) { adopt(fd); }
  ~TcpStream() override { shut(); }

  void connectTo(const QString& host, quint16 port, quint16 localPort) override {
    port_ = port;
    localPortWanted_ = localPort;
    QHostAddress literal;
    // An address literal needs no lookup, so resolved() and failed() can fire here before
    // connectTo returns. An IPv6 literal is refused because start opens AF_INET sockets.
    if (literal.setAddress(host)) {
      if (literal.protocol() != QAbstractSocket::IPv4Protocol) {
        fail(sockerr::AddressNotAvailable, "Address not available");
        return;
      }
      emit resolved();
      start(literal.toIPv4Address());
      return;
    }
    // The id is kept so that shut can abort a lookup still running; the callback clears it first
    // because a finished lookup needs no abort. The first IPv4 address is the one used, with no
    // second try at a later one.
    lookup_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
      lookup_ = -1;
      for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
          emit resolved();
          start(a.toIPv4Address());
          return;
        }
      }
      fail(sockerr::HostNotFound, "Host not found");
    });
  }

  void write(const QByteArray& bytes) override {
    // Bytes written before the connection is open or after a failure are dropped without a signal.
    if (fd_ < 0 || !open_) return;
    out_.append(bytes);
    flush();
  }
  qint64 pendingWrite() const override { return out_.size(); }
  QByteArray readAll() override { return std::exchange(in_, {}); }
  qint64 available() const override { return in_.size(); }
  QString localAddress() const override { return local(true); }
  quint16 localPort() const override { return local(false).toUShort(); }
  QString peerAddress() const override { return peer_; }
  quint16 peerPort() const override { return peerPort_; }

private:
  void start(quint32 ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) { fail(sockerr::ConnectionAborted, "Connection aborted"); return; }
    if (localPortWanted_) {
      int one = 1;
      // Lets a fixed local port be bound again while an earlier connection from it is still in
      // TIME_WAIT.
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in l{};
      l.sin_family = AF_INET;
      l.sin_port = htons(localPortWanted_);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) { failErrno(errno); return; }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(ip);
    // Recorded before connecting, so the peer is known even when the attempt fails.
    peer_ = addressText(a);
    peerPort_ = port_;
    // EINPROGRESS is the normal answer of a non-blocking connect; its real result is read in
    // onWritable.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      failErrno(errno);
      return;
    }
    // Completion shows as writability, also when connect finished at once.
    wn_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(wn_, &QSocketNotifier::activated, this, [this] { onWritable(); });
  }

  void adopt(int fd) {
    fd_ = fd;
    // flush and onReadable loop until the socket answers EAGAIN; on a blocking descriptor they
    // would freeze the event loop instead.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      peer_ = addressText(a);
      peerPort_ = ntohs(a.sin_port);
    }
    becomeOpen();
  }

  void becomeOpen() {
    open_ = true;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // An adopted stream has no write notifier yet; an outgoing one reuses the notifier that
    // reported its connect.
    if (!wn_) {
      wn_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
      connect(wn_, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    // An idle socket is almost constantly writable, so this notifier would fire on every pass;
    // flush enables it while bytes are left over.
    wn_->setEnabled(false);
    rn_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(rn_, &QSocketNotifier::activated, this, [this] { onReadable(); });
  }

  void onWritable() {
    if (!open_) {
      // SO_ERROR holds the outcome of the connect: 0 means connected, anything else is the errno
      // of the failure.
      int e = 0;
      socklen_t len = sizeof e;
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &len);
      if (e != 0) { failErrno(e); return; }
      // Must come before the signal, so that a receiver writing from inside connected() passes the
      // open_ test in write.
      becomeOpen();
      emit connected();
      flush();
      return;
    }
    flush();
  }

  void flush() {
    qint64 sent = 0;
    while (!out_.isEmpty()) {
      // MSG_NOSIGNAL turns a send to a closed connection into EPIPE; without it SIGPIPE would by
      // default end the process.
      ssize_t n = ::send(fd_, out_.constData(), static_cast<size_t>(out_.size()), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        failErrno(errno);
        return;
      }
      // A send may take part of the queue: of 100 bytes with 60 taken, 40 stay in out_, the
      // notifier is enabled for them and written(60) is emitted.
      out_.remove(0, n);
      sent += n;
    }
    if (wn_) wn_->setEnabled(!out_.isEmpty());
    if (sent > 0) emit written(sent);
  }

  void onReadable() {
    char buf[65536];
    // The limit is tested before a read, so 16 full buffers of 65536 bytes reach it and the last
    // read may overshoot a little. Bytes left in the kernel trigger the notifier again on a later
    // pass.
    qint64 got = 0;
    // A bounded read per notification keeps a fast peer from starving the rest of the loop.
    while (got < 1 << 20) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, n);
        got += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // A socket at its end stays readable, so the notifier would keep firing if left on. Bytes
      // gathered in this pass are announced before the end itself; a recv of 0 is the orderly
      // close, a negative result a failure.
      rn_->setEnabled(false);
      if (got > 0) emit readable();
      if (n == 0) emit peerClosed();
      else failErrno(errno);
      return;
    }
    if (got > 0) emit readable();
  }

  void failErrno(int e) {
    QString d;
    int num = errorFromErrno(e, d);
    fail(num, d);
  }
  // Disables the notifiers rather than deleting them, because this can run inside a notifier's own
  // signal. The descriptor stays open until shut, and bytes already in in_ can still be read.
  void fail(int number, const QString& description) {
    if (rn_) rn_->setEnabled(false);
    if (wn_) wn_->setEnabled(false);
    open_ = false;
    emit failed(number, description);
  }

  // One getsockname call serves both the address and the port; without a usable socket the answers
  // are an empty text and "0".
  QString local(bool address) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return address ? QString() : "0";
    return address ? addressText(a) : QString::number(ntohs(a.sin_port));
  }

  // The notifiers go before the descriptor is closed, otherwise the event loop would watch a
  // number the system may already have given to another file.
  void shut() {
    if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
    delete rn_;
    delete wn_;
    rn_ = wn_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int lookup_ = -1;
  bool open_ = false;
  quint16 port_ = 0, localPortWanted_ = 0, peerPort_ = 0;
  QString peer_;
  QByteArray in_, out_;
  QSocketNotifier* rn_ = nullptr;
  QSocketNotifier* wn_ = nullptr;
};

// Connections wait here between the listener's request and the control's Accept.
QHash<qintptr, QString>& pending() {
  // The key is the descriptor itself, the value its peer's address. An entry means the descriptor
  // still waits for an owner: accept hands it to a stream, discard closes it.
  static QHash<qintptr, QString> p;
  return p;
}

class TcpServer final : public QTcpServer {
public:
  std::function<void(qintptr)> onIncoming;

protected:
  // Overriding this keeps the raw descriptor instead of letting QTcpServer wrap it in a
  // QTcpSocket. The entry is made before the callback, so the id can be accepted as soon as it is
  // announced.
  void incomingConnection(qintptr fd) override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    QString peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &len) == 0) peer = addressText(a);
    pending().insert(fd, peer);
    if (onIncoming) onIncoming(fd);
  }
};

class TcpListener final : public Listener {
public:
  TcpListener() { server_.onIncoming = [this](qintptr id) { emit incoming(id); }; }
  bool listen(quint16 port, int& number, QString& description) override {
    if (server_.listen(QHostAddress::AnyIPv4, port)) return true;
    // Every failure other than a port in use is reported as 10049.
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
      number = sockerr::AddressInUse;
      description = "Address in use";
    } else {
      number = sockerr::AddressNotAvailable;
      description = "Address not available";
    }
    return false;
  }
  quint16 port() const override { return server_.serverPort(); }

private:
  TcpServer server_;
};

class TcpBackend final : public Backend {
public:
  std::unique_ptr<Stream> makeStream() override { return std::make_unique<TcpStream>(); }
  std::unique_ptr<Listener> makeListener() override { return std::make_unique<TcpListener>(); }
  std::unique_ptr<Stream> accept(qintptr id) override {
    // Removing the entry is also the test for it, so an id can be accepted once; the stream then
    // owns the descriptor.
    if (!pending().remove(id)) return nullptr;
    return std::make_unique<TcpStream>(static_cast<int>(id));
  }
  void discard(qintptr id) override {
    // Does nothing once accept has taken the id, so calling it after a request that was accepted
    // does not close the live connection.
    if (pending().remove(id)) ::close(static_cast<int>(id));
  }
  QString pendingPeer(qintptr id) const override { return pending().value(id); }
  QString machineAddress() const override {
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
      if (nic.flags().testFlag(QNetworkInterface::IsLoopBack) || nic.hardwareAddress().isEmpty()) continue;
      for (const QNetworkAddressEntry& e : nic.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) return e.ip().toString();
    }
    return "127.0.0.1";
  }
};

Backend*& installed() {
  static Backend* b = nullptr;
  return b;
}

}  // namespace

// The returned reference is looked up anew on each call, so an installed backend takes effect for
// the next caller; it is not owned here.
Backend& backend() {
  static TcpBackend real;
  Backend* b = installed();
  return b ? *b : real;
}

void setBackend(Backend* b) { installed() = b; }

}  // namespace platform::socket
