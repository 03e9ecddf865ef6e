#pragma once
// A scripted FTP server on the fake network: answers the usual commands, takes uploads over a
// passive or active data connection and records every command line and every data write.
#include "tests/support/fake_network.h"

#include <QMap>
#include <QRegularExpression>
#include <QTimer>

namespace testsupport {

class FakeFtp {
public:
  FakeFtp(FakeNetwork& net, QString ip) : net_(net), ip_(std::move(ip)) {
    net_.serve(ip_, 21, [this](FakePeer& p) {
      control = &p;
      p.onData = [this](const QByteArray& b) { onBytes(b); };
      p.send("220 fake ready\r\n");
    });
  }

  QStringList commands;              // every line received, CRLF removed
  QMap<QString, QString> replies;    // command word -> reply that replaces the default
  QString pasvHost = "192,168,1,5";  // the host the 227 reply names
  quint16 pasvPort = 5001;
  QByteArray stored;         // bytes of the last upload
  QList<QByteArray> pieces;  // the client's data writes of the last upload
  QByteArray listing;        // what LIST sends
  QByteArray download;       // what RETR sends
  FakePeer* control = nullptr;
  FakePeer* data = nullptr;

private:
  void onBytes(const QByteArray& b) {
    buffer_ += b;
    for (qsizetype eol; (eol = buffer_.indexOf("\r\n")) >= 0;) {
      const QString line = QString::fromLatin1(buffer_.left(eol));
      buffer_.remove(0, eol + 2);
      commands.append(line);
      handle(line);
    }
  }
  void reply(const QString& text) { control->send(text.toLatin1()); }

  void handle(const QString& line) {
    const QString word = line.section(' ', 0, 0).toUpper();
    if (replies.contains(word)) return reply(replies.value(word));
    if (word == "USER") return reply("331 password please\r\n");
    if (word == "PASS") return reply("230 welcome\r\n");
    if (word == "PWD") return reply("257 \"/\" is current\r\n");
    if (word == "TYPE" || word == "PORT") {
      if (word == "PORT") {
        data = nullptr;
        const QStringList f = line.mid(5).split(',');
        activePort_ = static_cast<quint16>(f.value(4).toInt() * 256 + f.value(5).toInt());
      }
      return reply("200 ok\r\n");
    }
    if (word == "REST") return reply("350 restarting\r\n");
    if (word == "CWD" || word == "CDUP" || word == "DELE" || word == "RMD" || word == "RNTO")
      return reply("250 done\r\n");
    if (word == "RNFR") return reply("350 ready for RNTO\r\n");
    if (word == "MKD") return reply("257 created\r\n");
    if (word == "QUIT") return reply("221 bye\r\n");
    if (word == "PASV") {
      activePort_ = 0;
      data = nullptr;
      net_.serve(ip_, pasvPort, [this](FakePeer& p) { data = &p; });
      return reply(
          QString("227 Entering Passive Mode (%1,%2,%3)\r\n").arg(pasvHost).arg(pasvPort / 256).arg(pasvPort % 256));
    }
    if (word == "STOR") {
      openData();
      stored.clear();
      pieces.clear();
      if (!data) return reply("425 no data connection\r\n");
      data->onClientClosed = [this, d = data] {
        stored = d->received();
        pieces = d->writes;
        reply("226 stored\r\n");
      };
      return reply("150 send it\r\n");
    }
    if (word == "LIST" || word == "RETR") {
      openData();
      if (!data) return reply("425 no data connection\r\n");
      reply("150 here it comes\r\n");
      FakePeer* d = data;
      const QByteArray body = word == "LIST" ? listing : download;
      QTimer::singleShot(0, [this, d, body] {
        if (!body.isEmpty()) d->send(body);
        d->close();
        reply("226 sent\r\n");
      });
      return;
    }
    reply("502 not here\r\n");
  }

  void openData() {
    // In passive mode data was already set when the client connected, and is left alone.
    if (activePort_) data = net_.connectToClient(activePort_, ip_);
  }

  FakeNetwork& net_;
  QString ip_;
  QByteArray buffer_;
  quint16 activePort_ = 0;
};

}  // namespace testsupport
