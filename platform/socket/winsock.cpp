#include "platform/socket/winsock.h"

#include "platform/current_error.h"
#include "platform/fault_point.h"
#include "platform/gbk.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace platform::socket {

Winsock::Winsock(QObject* parent) : QObject(parent) {}
Winsock::~Winsock() = default;

template <class F>
void Winsock::later(F&& f) {
  const quint64 gen = generation_;
  QMetaObject::invokeMethod(
      this,
      [this, gen, f = std::forward<F>(f)]() mutable {
        if (gen == generation_) f();
      },
      Qt::QueuedConnection);
}

int Winsock::LocalPort() const {
  // The listener knows the real port: after listening with localPort_ 0 it reports the one the
  // system picked.
  if (listener_) return listener_->port();
  if (stream_ && state_ == sckConnected) return stream_->localPort();
  return localPort_;
}

void Winsock::setLocalPort(int port) {
  if (port < 0 || port > 65535) raise(sockerr::InvalidPropertyValue, "Invalid property value", "Winsock");
  localPort_ = port;
}

QString Winsock::LocalIP() const {
  if (stream_ && (state_ == sckConnected || state_ == sckClosing)) {
    QString a = stream_->localAddress();
    if (!a.isEmpty()) return a;
  }
  return backend().machineAddress();
}

QString Winsock::RemoteHostIP() const {
  // asking_ is set while ConnectionRequest is being handled, before any stream for that peer
  // exists.
  if (asking_ >= 0) return backend().pendingPeer(asking_);
  return stream_ ? stream_->peerAddress() : QString();
}

int Winsock::RemotePort() const { return stream_ ? stream_->peerPort() : 0; }

qint64 Winsock::BytesReceived() const { return stream_ ? stream_->available() : 0; }

void Winsock::attach(Stream* s) {
  connect(s, &Stream::resolved, this, [this] {
    later([this] {
      if (state_ == sckResolvingHost) state_ = sckHostResolved;
    });
  });
  connect(s, &Stream::connected, this, [this] {
    later([this] {
      state_ = sckConnected;
      emit ConnectEvent();
    });
  });
  connect(s, &Stream::readable, this, [this] {
    later([this] {
      // Measured again on delivery, because an earlier handler may have taken everything: if two
      // notifications are queued and the first handler reads all bytes, the second stays silent.
      if (stream_ && stream_->available() > 0) emit DataArrival(stream_->available());
    });
  });
  connect(s, &Stream::written, this, [this](qint64 n) {
    later([this, n] {
      // Counts what is queued now, including bytes added since the notification, so SendComplete
      // waits until the queue is empty.
      const qint64 left = stream_ ? stream_->pendingWrite() : 0;
      emit SendProgress(n, left);
      if (left == 0) emit SendComplete();
    });
  });
  connect(s, &Stream::peerClosed, this, [this] {
    later([this] {
      // The stream is kept, so bytes that arrived before the close can still be fetched with
      // GetData until Close.
      state_ = sckClosing;
      emit CloseEvent();
    });
  });
  connect(s, &Stream::failed, this, [this](int number, const QString& description) {
    later([this, number, description] {
      state_ = sckError;
      emit Error(number, description);
    });
  });
}

void Winsock::Connect(const QString& host, int port) {
  if (state_ != sckClosed)
    raise(sockerr::InvalidOperation, "Invalid operation in the socket's current state", "Winsock");
  if (port < 1 || port > 65535) raise(sockerr::InvalidPropertyValue, "Invalid property value", "Winsock");
  ++generation_;
  stream_ = backend().makeStream();
  attach(stream_.get());
  state_ = sckResolvingHost;
  stream_->connectTo(host, static_cast<quint16>(port), static_cast<quint16>(localPort_));
}

void Winsock::Listen() {
  if (state_ != sckClosed)
    raise(sockerr::InvalidOperation, "Invalid operation in the socket's current state", "Winsock");
  ++generation_;
  auto l = backend().makeListener();
  int number = 0;
  QString description;
  if (!l->listen(static_cast<quint16>(localPort_), number, description)) raise(number, description, "Winsock");
  connect(l.get(), &Listener::incoming, this, [this](qintptr id) {
    later([this, id] {
      asking_ = id;
      emit ConnectionRequest(id);
      asking_ = -1;
      // A request nobody accepted inside the event is turned away.
      backend().discard(id);
    });
  });
  listener_ = std::move(l);
  state_ = sckListening;
}

void Winsock::Accept(qintptr requestID) {
  if (state_ != sckClosed)
    raise(sockerr::InvalidOperation, "Invalid operation in the socket's current state", "Winsock");
  auto s = backend().accept(requestID);
  if (!s) raise(sockerr::InvalidOperation, "Invalid operation in the socket's current state", "Winsock");
  ++generation_;
  stream_ = std::move(s);
  attach(stream_.get());
  state_ = sckConnected;
  asking_ = -1;
  // Bytes may have come with the connection.
  later([this] {
    if (stream_ && stream_->available() > 0) emit DataArrival(stream_->available());
  });
}

// Raises no CloseEvent; the new generation silences whatever was still queued for the old stream
// or listener.
void Winsock::Close() {
  ++generation_;
  stream_.reset();
  listener_.reset();
  state_ = sckClosed;
}

void Winsock::SendData(const QByteArray& bytes) {
  if (state_ != sckConnected || !stream_)
    raise(sockerr::BadState, "Wrong protocol or connection state for the requested operation", "Winsock");
  if (bytes.isEmpty()) return;
  passFaultPoint(FaultStep::Request);
  stream_->write(bytes);
}

void Winsock::SendData(const QString& text) { SendData(gbk::encodeLossy(text)); }

void Winsock::GetData(QByteArray& bytes) { bytes = stream_ ? stream_->readAll() : QByteArray(); }

void Winsock::GetData(QString& text) {
  QByteArray b;
  GetData(b);
  text = gbk::decodeLossy(b);
}

WinsockHolder::WinsockHolder(QObject* parent)
    : QObject(parent), Winsock1(new Winsock(this)), Winsock2(new Winsock(this)) {
  setObjectName("frmWinsock");
  Winsock1->setObjectName("Winsock1");
  Winsock2->setObjectName("Winsock2");
}

WinsockHolder& frmWinsock() {
  // The QPointer turns null when the application object deletes the holder, so a later call under
  // a new application builds a fresh one.
  static QPointer<WinsockHolder> holder;
  if (!holder) holder = new WinsockHolder(QCoreApplication::instance());
  return *holder;
}

}  // namespace platform::socket
