// The real backend: non-blocking IPv4 sockets watched by the event loop, for streams and for
// listening. Streams read the socket themselves because a reset must stay distinguishable from
// an orderly close (a reset download is a failure, never a complete file). Plain sockets, not
// Qt's network module: that module and the libraries it needs would load with every start.
#include "platform/socket/socket_backend.h"

#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::socket {

int errorFromErrno(int e, QString& description) {
  switch (e) {
    case ECONNREFUSED: description = "Connection refused"; return sockerr::ConnectionRefused;
    case ECONNRESET:
    case EPIPE: description = "Connection reset by the peer"; return sockerr::ConnectionReset;
    case ETIMEDOUT: description = "Connection timed out"; return sockerr::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH: description = "Network unreachable"; return sockerr::NetworkUnreachable;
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

enum class Literal { None, IPv4, IPv6 };

// Whether the host is an address rather than a name: IPv4 in any of the classic forms ("a.b.c.d",
// "a.b.c", "a.b", "a", each part decimal, octal or hexadecimal), IPv6 with an optional "%scope";
// blanks around it do not count.
Literal literalAddress(const QString& host, quint32* ip) {
  const QString a = host.simplified();
  if (a.isEmpty()) return Literal::None;
  if (a.contains(':')) {
    const QByteArray v6 = a.left(a.lastIndexOf('%') >= 0 ? a.lastIndexOf('%') : a.size()).toLatin1();
    in6_addr six{};
    if (inet_pton(AF_INET6, v6.constData(), &six) == 1) return Literal::IPv6;
  }
  // inet_aton stops at a blank; an address has none.
  for (QChar c : a)
    if (c.unicode() >= 0x7f || c.isSpace()) return Literal::None;
  in_addr four{};
  if (inet_aton(a.toLatin1().constData(), &four) == 0) return Literal::None;
  *ip = ntohl(four.s_addr);
  return Literal::IPv4;
}

// The first IPv4 address of a name, looked up like any name of the system; false when it has none.
bool lookUpIPv4(const QByteArray& name, quint32* ip) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.constData(), nullptr, &hints, &res);
  if (rc == EAI_BADFLAGS) {
    hints.ai_flags = 0;
    rc = getaddrinfo(name.constData(), nullptr, &hints, &res);
  }
  if (rc != 0) return false;
  bool found = false;
  for (const addrinfo* r = res; r && !found; r = r->ai_next) {
    if (r->ai_family != AF_INET) continue;
    *ip = ntohl(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
    found = true;
  }
  freeaddrinfo(res);
  return found;
}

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
    quint32 ip = 0;
    switch (literalAddress(host, &ip)) {
      case Literal::IPv6: fail(sockerr::AddressNotAvailable, "Address not available"); return;
      case Literal::IPv4:
        emit resolved();
        start(ip);
        return;
      case Literal::None: break;
    }
    // The lookup blocks, so it runs on a pool thread; its answer comes back through the event
    // loop of this stream's thread, and is dropped when the stream has gone or looks up anew.
    const int id = ++lookup_;
    auto* relay = new QObject;
    QPointer<TcpStream> self(this);
    const QByteArray name = QUrl::toAce(host);
    QThreadPool::globalInstance()->start([relay, self, id, name] {
      quint32 found = 0;
      const bool ok = !name.isEmpty() && lookUpIPv4(name, &found);
      QMetaObject::invokeMethod(
          relay,
          [relay, self, id, ok, found] {
            relay->deleteLater();
            if (self && self->lookup_ == id) self->onLookedUp(ok, found);
          },
          Qt::QueuedConnection);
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
  void onLookedUp(bool ok, quint32 ip) {
    if (!ok) {
      fail(sockerr::HostNotFound, "Host not found");
      return;
    }
    emit resolved();
    start(ip);
  }

  void start(quint32 ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      fail(sockerr::ConnectionAborted, "Connection aborted");
      return;
    }
    if (localPortWanted_) {
      int one = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in l{};
      l.sin_family = AF_INET;
      l.sin_port = htons(localPortWanted_);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
        failErrno(errno);
        return;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(ip);
    peer_ = addressText(a);
    peerPort_ = port_;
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
      int e = 0;
      socklen_t len = sizeof e;
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &len);
      if (e != 0) {
        failErrno(e);
        return;
      }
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

  void shut() {
    ++lookup_;  // an answer still on its way finds another number
    delete rn_;
    delete wn_;
    rn_ = wn_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int lookup_ = 0;  // the number of the lookup whose answer is awaited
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

class TcpListener final : public Listener {
public:
  ~TcpListener() override {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
  }

  // Like a server socket of Qt's: the address may be reused (a port in TIME_WAIT), a backlog of 50.
  bool listen(quint16 port, int& number, QString& description) override {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return refuse(errno, number, description);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 50) != 0)
      return refuse(errno, number, description);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
    return true;
  }

  quint16 port() const override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
  }

private:
  bool refuse(int e, int& number, QString& description) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (e == EADDRINUSE) {
      number = sockerr::AddressInUse;
      description = "Address in use";
    } else {
      number = sockerr::AddressNotAvailable;
      description = "Address not available";
    }
    return false;
  }

  // Every connection waiting now; a failure other than "none left" stops listening for more.
  void acceptWaiting() {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) notifier_->setEnabled(false);
        return;
      }
      sockaddr_in a{};
      socklen_t len = sizeof a;
      QString peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) peer = addressText(a);
      pending().insert(fd, peer);
      emit incoming(fd);
    }
  }

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

class TcpBackend final : public Backend {
public:
  std::unique_ptr<Stream> makeStream() override { return std::make_unique<TcpStream>(); }
  std::unique_ptr<Listener> makeListener() override { return std::make_unique<TcpListener>(); }
  std::unique_ptr<Stream> accept(qintptr id) override {
    if (!pending().remove(id)) return nullptr;
    return std::make_unique<TcpStream>(static_cast<int>(id));
  }
  void discard(qintptr id) override {
    if (pending().remove(id)) ::close(static_cast<int>(id));
  }
  QString pendingPeer(qintptr id) const override { return pending().value(id); }
  // The first IPv4 address of the first interface, by index, that is not the loopback and has
  // a hardware address.
  QString machineAddress() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::map<std::string, bool> hardware;  // per interface: has a hardware address
    for (const ifaddrs* i = list; i; i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET)
        hardware[i->ifa_name] = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr)->sll_halen > 0;
    QString found = "127.0.0.1";
    // Addresses come grouped by interface, in index order; an alias's label is "name:label".
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
      std::string name = i->ifa_name;
      if (!hardware.count(name)) name = name.substr(0, name.find(':'));
      if (!hardware[name]) continue;
      found = addressText(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr));
      break;
    }
    freeifaddrs(list);
    return found;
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
