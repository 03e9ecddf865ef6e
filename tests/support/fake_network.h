#pragma once
// A socket backend that never leaves the process: the test plays every peer. Connections go to
// servers the test registers by address and port; every write of the client is kept separately,
// so tests see the exact pieces a client sent and where it would have connected.
#include "platform/socket/socket_backend.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

namespace testsupport {

class FakeStream;

// The far end of one fake connection.
class FakePeer {
public:
  QString address;  // the peer's own address
  quint16 port = 0;
  QList<QByteArray> writes;                       // each write of the client, in order
  bool clientClosed = false;                      // the client let go of its end
  std::function<void(const QByteArray&)> onData;  // runs from the event loop, per write
  std::function<void()> onClientClosed;

  QByteArray received() const;  // all writes joined
  void send(const QByteArray& bytes);
  void close();  // orderly end
  void reset();  // the connection is reset

  FakeStream* stream = nullptr;
};

class FakeNetwork final : public platform::socket::Backend {
public:
  FakeNetwork();  // installs itself as the process's backend
  ~FakeNetwork() override;

  QString localIp = "10.0.0.7";
  QSet<quint16> busyPorts;  // listening on these fails with "address in use"
  QStringList connects;     // "host:port" of every connect, the host as given
  QList<quint16> listens;   // every port listened on, in order

  void addHost(const QString& name, const QString& ip) { hosts_.insert(name, ip); }
  // A server at ip:port; onConnect gets the peer of each connection made to it.
  void serve(const QString& ip, quint16 port, std::function<void(FakePeer&)> onConnect);
  // Connects from `fromIp` to a port the client listens on; null when nothing listens there.
  FakePeer* connectToClient(quint16 port, const QString& fromIp);

  std::unique_ptr<platform::socket::Stream> makeStream() override;
  std::unique_ptr<platform::socket::Listener> makeListener() override;
  std::unique_ptr<platform::socket::Stream> accept(qintptr id) override;
  void discard(qintptr id) override { pending_.remove(id); }
  QString pendingPeer(qintptr id) const override;
  QString machineAddress() const override { return localIp; }

  // Internal to the fake.
  QString resolve(const QString& host) const;
  FakePeer* open(const QString& ip, quint16 port);
  FakePeer* newPeer(const QString& ip, quint16 port);
  QHash<quint16, platform::socket::Listener*> listeners;

private:
  QHash<QString, QString> hosts_;
  QHash<QString, std::function<void(FakePeer&)>> servers_;
  QHash<qintptr, FakePeer*> pending_;
  std::deque<std::unique_ptr<FakePeer>> peers_;
  qintptr nextId_ = 1;
};

}  // namespace testsupport
