#pragma once
// What the socket control needs from the network: a stream that connects or was accepted, and a
// listener. The real backend talks TCP over IPv4; tests install a fake one that never leaves the
// process. Endpoints may notify from anywhere, even from inside their own methods: the control
// defers every notification to the event loop.
#include <QObject>
#include <QString>
#include <memory>

namespace platform::socket {

class Stream : public QObject {
  Q_OBJECT
public:
  // Starts connecting; notifies resolved, then connected or failed.
  virtual void connectTo(const QString& host, quint16 port, quint16 localPort) = 0;
  // Queues the bytes; notifies written as they go.
  virtual void write(const QByteArray& bytes) = 0;
  virtual qint64 pendingWrite() const = 0;
  // Everything received and not taken yet.
  virtual QByteArray readAll() = 0;
  virtual qint64 available() const = 0;
  virtual QString localAddress() const = 0;
  virtual quint16 localPort() const = 0;
  virtual QString peerAddress() const = 0;
  virtual quint16 peerPort() const = 0;

signals:
  void resolved();
  void connected();
  void readable();
  void written(qint64 bytes);
  void peerClosed();  // orderly end from the peer; all its data is readable before this
  void failed(int number, const QString& description);
};

class Listener : public QObject {
  Q_OBJECT
public:
  // Listens on every IPv4 address; false with a socket error number and text when it cannot.
  virtual bool listen(quint16 port, int& number, QString& description) = 0;
  virtual quint16 port() const = 0;

signals:
  // A connection waits under this id (see Backend::accept).
  void incoming(qintptr id);
};

class Backend {
public:
  virtual ~Backend() = default;
  virtual std::unique_ptr<Stream> makeStream() = 0;
  virtual std::unique_ptr<Listener> makeListener() = 0;
  // The waiting connection `id` as a connected stream; null when there is none by that id.
  virtual std::unique_ptr<Stream> accept(qintptr id) = 0;
  // Drops a waiting connection that nobody accepted.
  virtual void discard(qintptr id) = 0;
  // The address of a waiting connection's peer.
  virtual QString pendingPeer(qintptr id) const = 0;
  // The machine's own address, for a socket that is not connected.
  virtual QString machineAddress() const = 0;
};

// The backend of the process; installing null restores the real one.
Backend& backend();
void setBackend(Backend* b);

// Socket error numbers and the control's own.
namespace sockerr {
constexpr int InvalidPropertyValue = 380;
constexpr int MessageTooBig = 10040;
constexpr int AddressInUse = 10048;
constexpr int AddressNotAvailable = 10049;
constexpr int NetworkUnreachable = 10051;
constexpr int ConnectionAborted = 10053;
constexpr int ConnectionReset = 10054;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int HostNotFound = 11001;
constexpr int BadState = 40006;
constexpr int InvalidOperation = 40020;
}  // namespace sockerr

// The number and text of a socket error from an errno value.
int errorFromErrno(int e, QString& description);

}  // namespace platform::socket
