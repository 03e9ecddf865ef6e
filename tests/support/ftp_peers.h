#pragma once
// FTP servers for tests, started by the test itself in a process group of their own and
// stopped by their pid. Every server binds to a loopback address only. Under ctest a server on
// port 21 starts only in a test that holds the port21 lock (tests/CMakeLists.txt); in any other
// the test fails.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>

namespace testsupport {

class PeerProcess {
public:
  // Starts the program and waits until address:port accepts connections; running() says
  // whether that happened.
  PeerProcess(const QString& program, const QStringList& args, const QString& address, quint16 port,
              const QString& logPath);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool running() const { return ready_; }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// vsftpd on 127.0.0.1:21: a local user chrooted into home() (its password made once for the
// machine, tests/peers/vsftpd_peer.sh), anonymous uploads into anonIncoming(), passive ports
// 30000-30049.
class VsftpdPeer {
public:
  VsftpdPeer();
  bool running() const { return process_ && process_->running(); }
  QString user() const { return "ewftptest"; }
  const QString& password() const { return password_; }
  QString home() const { return dir_.path() + "/home"; }
  QString anonIncoming() const { return dir_.path() + "/anon/incoming"; }
  // Ends the server at once; its folders stay for the test to read.
  void stop() { process_.reset(); }

private:
  QTemporaryDir dir_;
  QString password_;
  std::unique_ptr<PeerProcess> process_;
};

// The misbehaving pyftpdlib server on 127.0.0.2:21 (user "cand", password "pw"), with the
// script's options.
class PyFtpPeer {
public:
  explicit PyFtpPeer(const QStringList& options = {});
  bool running() const { return process_ && process_->running(); }
  QString root() const { return dir_.path() + "/root"; }

private:
  QTemporaryDir dir_;
  std::unique_ptr<PeerProcess> process_;
};

// The raw scripted peer on 127.0.0.3:21 playing a JSON script; log() holds the lines it got.
class RawFtpPeer {
public:
  explicit RawFtpPeer(const QString& scriptJson);
  bool running() const { return process_ && process_->running(); }
  QStringList log() const;

private:
  QTemporaryDir dir_;
  std::unique_ptr<PeerProcess> process_;
};

// proftpd on 127.0.0.4:21, as tests/peers/proftpd_fetch.sh unpacked it into the build folder: a
// user of its own chrooted into home(), passive ports 30200-30249. When it cannot start,
// problem() says why.
class ProftpdPeer {
public:
  ProftpdPeer();
  bool running() const { return process_ && process_->running(); }
  QString user() const { return "cand"; }
  const QString& password() const { return password_; }
  QString home() const { return dir_.path() + "/home"; }
  QString problem() const;

private:
  QTemporaryDir dir_;
  QString password_;
  std::unique_ptr<PeerProcess> process_;
};

// True when the test may start servers on port 21 (it runs as root).
bool canRunFtpPeers();

}  // namespace testsupport
