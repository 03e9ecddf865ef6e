// The socket control over real loopback sockets: polled states, synchronous errors, events that
// come only from the event loop, send progress and completion, listening and accepting.
#include "platform/socket/winsock.h"
#include "platform/current_error.h"
#include "tests/support/raised.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>

using platform::socket::Winsock;

namespace {

// Runs events until the condition holds (false when it never did within a generous bound).
bool pumpUntil(const std::function<bool()>& done) {
  // Socket signals need a running event loop, which a test does not have by itself, so events are
  // processed in slices of up to 20 ms. The condition is checked before the time, and a wait gives
  // up after 5000 ms.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using testsupport::raisedNumber;

// Records a control's events in order. Data is fetched inside the arrival handler, so the log
// shows whether it could still be read before the close. Progress is only summed, since the number
// of reports depends on how the system splits the writes. The handlers refer to this object, so it
// must stay in place while events can arrive.
struct Events {
  explicit Events(Winsock& w) {
    QObject::connect(&w, &Winsock::ConnectEvent, [this] { log.append("connect"); });
    QObject::connect(&w, &Winsock::CloseEvent, [this] { log.append("close"); });
    QObject::connect(&w, &Winsock::DataArrival, [this, &w](qint64) {
      QByteArray b;
      w.GetData(b);
      data += b;
      log.append("data");
    });
    QObject::connect(&w, &Winsock::SendProgress, [this](qint64 n, qint64) { sent += n; });
    QObject::connect(&w, &Winsock::SendComplete, [this] { log.append("sendcomplete"); });
    QObject::connect(&w, &Winsock::Error, [this](int n, const QString&) { errors.append(n); });
  }
  QStringList log;
  QByteArray data;
  qint64 sent = 0;
  QList<int> errors;
};

// A loopback server whose accepted socket the test drives.
struct Peer {
  // Port 0 lets the system pick a free one; tests read it back with serverPort.
  Peer() { server.listen(QHostAddress("127.0.0.1"), 0); }
  QTcpSocket* take() {
    pumpUntil([this] { return server.hasPendingConnections(); });
    return server.nextPendingConnection();
  }
  QTcpServer server;
};

// A control connected to a loopback peer; s is the peer's end.
struct Link {
  Link() {
    w.Connect("127.0.0.1", peer.server.serverPort());
    s = peer.take();
    pumpUntil([&] { return w.State() == Winsock::sckConnected; });
  }
  Peer peer;
  Winsock w;
  // Declared after w, which it needs, and ready before the constructor body calls Connect, so the
  // connect event is logged as well.
  Events ev{w};
  QTcpSocket* s = nullptr;
};

TEST(Winsock, NoEventFromInsideAMethodAndDataBeforeTheClose) {
  Peer peer;
  Winsock w;
  Events ev(w);
  w.Connect("127.0.0.1", peer.server.serverPort());
  // Connect only starts the attempt. No event loop has run yet, so nothing may have been reported,
  // and the state still says that the host is being looked up.
  EXPECT_TRUE(ev.log.isEmpty());
  EXPECT_TRUE(w.State() == Winsock::sckResolvingHost || w.State() == Winsock::sckHostResolved);
  QTcpSocket* s = peer.take();
  ASSERT_TRUE(pumpUntil([&] { return w.State() == Winsock::sckConnected; }));
  EXPECT_EQ(w.LocalIP(), "127.0.0.1");
  EXPECT_EQ(w.RemoteHostIP(), "127.0.0.1");
  s->write("abc");
  // Data and close may reach the control together. The expected log requires the data event first,
  // so that a short last message is not lost.
  s->disconnectFromHost();
  ASSERT_TRUE(pumpUntil([&] { return w.State() == Winsock::sckClosing; }));
  EXPECT_EQ(ev.data, "abc");
  EXPECT_EQ(ev.log, QStringList({"connect", "data", "close"}));
  EXPECT_TRUE(ev.errors.isEmpty());
  w.Close();
  EXPECT_EQ(w.State(), Winsock::sckClosed);
}

TEST(Winsock, ResetIsAnErrorNotAClose) {
  Link k;
  ASSERT_EQ(k.w.State(), Winsock::sckConnected);
  // Lingering switched on with zero seconds makes closing the socket send a reset instead of an
  // orderly end. The control must then report 10054, connection reset by peer, and no close event.
  const linger hard{1, 0};
  setsockopt(static_cast<int>(k.s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  k.s->abort();
  ASSERT_TRUE(pumpUntil([&] { return k.w.State() == Winsock::sckError; }));
  EXPECT_EQ(k.ev.errors, QList<int>({10054}));
  EXPECT_FALSE(k.ev.log.contains("close"));
}

TEST(Winsock, SendProgressAddsUpAndCompleteComesOnce) {
  Link k;
  ASSERT_EQ(k.w.State(), Winsock::sckConnected);
  QByteArray got;
  // The peer has to keep reading: 3 MiB can exceed what the socket buffers hold, and the send
  // would then stall before completion.
  QObject::connect(k.s, &QTcpSocket::readyRead, [&] { got += k.s->readAll(); });
  const QByteArray big(3 * 1024 * 1024, 'z');
  k.w.SendData(big);
  EXPECT_FALSE(k.ev.log.contains("sendcomplete"));
  ASSERT_TRUE(pumpUntil([&] { return k.ev.log.contains("sendcomplete") && got.size() == big.size(); }));
  // However many progress reports came, their counts add up to the 3145728 bytes sent.
  EXPECT_EQ(k.ev.sent, big.size());
  EXPECT_EQ(k.ev.log.count("sendcomplete"), 1);
}

TEST(Winsock, MisuseRaisesAtOnce) {
  Peer peer;
  Winsock w;
  EXPECT_EQ(raisedNumber([&] { w.SendData(QByteArray("x")); }), 40006);
  EXPECT_EQ(raisedNumber([&] { w.setLocalPort(70000); }), 380);
  w.setLocalPort(peer.server.serverPort());
  EXPECT_EQ(raisedNumber([&] { w.Listen(); }), 10048);
  EXPECT_EQ(w.State(), Winsock::sckClosed);
  w.setLocalPort(0);
  w.Connect("127.0.0.1", peer.server.serverPort());
  EXPECT_EQ(raisedNumber([&] { w.Connect("127.0.0.1", peer.server.serverPort()); }), 40020);
  EXPECT_EQ(raisedNumber([&] { w.Listen(); }), 40020);
  EXPECT_EQ(raisedNumber([&] { w.Accept(12345); }), 40020);
}

TEST(Winsock, ListenAcceptsInsideTheRequestOrTurnsAway) {
  for (bool accept : {true, false}) {
    Winsock w;
    w.setLocalPort(0);
    w.Listen();
    ASSERT_EQ(w.State(), Winsock::sckListening);
    QString asker;
    QObject::connect(&w, &Winsock::ConnectionRequest, [&](qintptr id) {
      // The asker's address is read before Close, while the request is still the current one.
      // Close has to precede Accept because a listening control is not in the closed state that
      // Accept needs; the pending request must survive that Close.
      asker = w.RemoteHostIP();
      if (!accept) return;
      w.Close();
      w.Accept(id);
    });
    QTcpSocket client;
    // The control was given port 0, so the port the system chose is read back after Listen.
    client.connectToHost("127.0.0.1", static_cast<quint16>(w.LocalPort()));
    ASSERT_TRUE(pumpUntil([&] { return !asker.isEmpty(); }));
    EXPECT_EQ(asker, "127.0.0.1");
    if (accept) {
      EXPECT_EQ(w.State(), Winsock::sckConnected);
      w.SendData(QByteArray("hi"));
      ASSERT_TRUE(pumpUntil([&] { return client.bytesAvailable() == 2; }));
    } else {
      EXPECT_EQ(w.State(), Winsock::sckListening);
      // A handler that returns without accepting turns the caller away: the client's connection
      // ends, while the control goes on listening for others.
      EXPECT_TRUE(pumpUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    }
  }
}

}  // namespace

namespace {

// A host given as a name is looked up first, an IPv4 address in any of its forms is used as it
// is; IPv6 is not spoken, and a name without an IPv4 address fails the lookup.
TEST(Winsock, HostsByNameOrAddress) {
  Peer peer;
  struct Case {
    const char* host;
    int error;
  };  // 0: connects to 127.0.0.1
  const Case cases[] = {
      {"localhost", 0}, {" 127.0.0.1 ", 0},          {"127.1", 0},           {"0x7f.0.0.1", 0},
      {"::1", 10049},   {"::ffff:127.0.0.1", 10049}, {"127.0.0.1 x", 11001}, {"no-such-host.invalid", 11001},
      {"", 11001}};
  for (const Case& c : cases) {
    Winsock w;
    Events ev(w);
    w.Connect(c.host, peer.server.serverPort());
    if (c.error == 0) {
      EXPECT_TRUE(pumpUntil([&] { return w.State() == Winsock::sckConnected; })) << c.host;
      EXPECT_EQ(w.RemoteHostIP(), "127.0.0.1") << c.host;
      delete peer.take();
    } else {
      EXPECT_TRUE(pumpUntil([&] { return w.State() == Winsock::sckError; })) << c.host;
      EXPECT_EQ(ev.errors, QList<int>({c.error})) << c.host;
    }
  }
  // A lookup that ends after the control closed comes to nothing.
  Winsock w;
  Events ev(w);
  w.Connect("localhost", peer.server.serverPort());
  w.Close();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.State(), Winsock::sckClosed);
  EXPECT_TRUE(ev.log.isEmpty());
  EXPECT_TRUE(ev.errors.isEmpty());
}

// Not connected, the local address is the machine's: the first IPv4 address of the first
// interface that is not the loopback and has a hardware address, as Qt's network module lists them.
TEST(Winsock, LocalIPOfAnIdleControlIsTheMachines) {
  QString expected = "127.0.0.1";
  [&] {
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
      if (nic.flags().testFlag(QNetworkInterface::IsLoopBack) || nic.hardwareAddress().isEmpty()) continue;
      for (const QNetworkAddressEntry& e : nic.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) return void(expected = e.ip().toString());
    }
  }();
  EXPECT_EQ(Winsock().LocalIP(), expected);
}

}  // namespace
