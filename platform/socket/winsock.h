#pragma once
// The socket control: one TCP endpoint with a polled state, synchronous errors for misuse and
// events that always arrive from the event loop (a wait pumping events), never from inside one
// of its own methods. Two of them sit on the hidden holder `frmWinsock` for the whole process.
#include "platform/socket/socket_backend.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace platform::socket {

class Winsock : public QObject {
  Q_OBJECT
public:
  enum StateConstants {
    sckClosed = 0,
    sckOpen = 1,
    sckListening = 2,
    sckConnectionPending = 3,
    sckResolvingHost = 4,
    sckHostResolved = 5,  // also while connecting once the host is known
    sckConnecting = 6,
    sckConnected = 7,
    sckClosing = 8,  // the peer has closed its side
    sckError = 9
  };

  explicit Winsock(QObject* parent = nullptr);
  ~Winsock() override;

  int State() const { return state_; }
  int LocalPort() const;
  void setLocalPort(int port);  // 380 outside 0..65535
  // The connection's local address when connected, else the machine's.
  QString LocalIP() const;
  // The peer; inside ConnectionRequest, the peer that asks.
  QString RemoteHostIP() const;
  int RemotePort() const;
  qint64 BytesReceived() const;

  void Connect(const QString& host, int port);  // 40020 unless closed
  void Listen();                                // 40020 unless closed, 10048 port in use
  void Accept(qintptr requestID);               // 40020 unless closed or unknown request
  void Close();                                 // immediate; unsent queued bytes are dropped
  void SendData(const QByteArray& bytes);       // 40006 unless connected
  void SendData(const QString& text);           // as GBK bytes
  void GetData(QByteArray& bytes);
  void GetData(QString& text);

signals:
  void ConnectEvent();
  void CloseEvent();
  void DataArrival(qint64 bytesTotal);
  void ConnectionRequest(qintptr requestID);
  void SendProgress(qint64 bytesSent, qint64 bytesRemaining);
  void SendComplete();
  void Error(int number, const QString& description);

private:
  void attach(Stream* s);
  template <class F>
  void later(F&& f);

  int state_ = sckClosed;
  int localPort_ = 0;
  quint64 generation_ = 0;
  qintptr asking_ = -1;
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<Listener> listener_;
};

// The hidden holder of the two controls every FTP connection of the process shares.
class WinsockHolder : public QObject {
  Q_OBJECT
public:
  explicit WinsockHolder(QObject* parent = nullptr);
  Winsock* Winsock1;
  Winsock* Winsock2;
};

// Created on first use; destroyed with the application object.
WinsockHolder& frmWinsock();

}  // namespace platform::socket
