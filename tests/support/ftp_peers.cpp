#include "tests/support/ftp_peers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

bool accepts(const QString& address, quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Looks every 20 ms whether the child has ended: waitMs 100 gives six looks, 0 gives one. A true
// result has also reaped the child, so the caller must forget the pid.
bool exited(pid_t pid, int waitMs) {
  for (int i = 0; i <= waitMs / 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    QThread::msleep(20);
  }
  return false;
}

QString peerScript(const char* name) { return QStringLiteral(EW_SOURCE_DIR "/tests/peers/") + name; }

const QString kProftpdRoot = QStringLiteral(EW_BINARY_DIR "/proftpd/root");

// Outside ctest (no EW_TEST_LOCKS) a test runs alone and may use any port.
bool holdsLockFor(quint16 port) {
  // Ports other than 21 need no lock. EW_TEST_LOCKS is a comma-separated list of the locks the
  // test holds.
  if (port != 21 || !qEnvironmentVariableIsSet("EW_TEST_LOCKS")) return true;
  return qEnvironmentVariable("EW_TEST_LOCKS").split(',').contains("port21");
}

}  // namespace

PeerProcess::PeerProcess(const QString& program, const QStringList& args, const QString& address, quint16 port,
                         const QString& logPath) {
  if (!holdsLockFor(port)) {
    ADD_FAILURE() << "this test starts a server on port 21 without the port21 lock: add it to the "
                     "LOCKED filter of its test folder's CMakeLists.txt";
    return;
  }
  // argv only points into the buffers of storage, so storage has to be filled first and stay alive
  // until execv. Both are built before the fork, which leaves the child nothing but system calls.
  std::vector<QByteArray> storage{QFile::encodeName(program)};
  for (const QString& a : args) storage.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const QByteArray log = QFile::encodeName(logPath);
  pid_ = fork();
  if (pid_ == 0) {
    // The child becomes leader of a new group whose id is its own pid; the destructor's kill of
    // -pid_ depends on that.
    setsid();
    const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit keeps the child from running the exit handlers and
    // flushing the buffers it inherited from the test program.
    _exit(127);
  }
  // Waits for 250 rounds of 20 ms, about five seconds. A child that ended sets pid_ to -1, so the
  // destructor signals nobody; after a timeout pid_ stays set and the destructor still ends the
  // slow server, though running() is false.
  for (int i = 0; i < 250 && pid_ > 0; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    if (accepts(address, port)) {
      // A server left over from elsewhere would answer too: ours must still be alive.
      ready_ = !exited(pid_, 100);
      if (!ready_) pid_ = -1;
      return;
    }
    QThread::msleep(20);
  }
}

PeerProcess::~PeerProcess() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // Wait for the server without reaping it, so that its pid (the group's id) stays ours while
  // the rest of the group (its sessions) is ended.
  for (int i = 0; i < 150; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
    QThread::msleep(20);
  }
  ::kill(-pid_, SIGKILL);
  // Collects the exit status that WNOWAIT left in place; only from here on may the system give the
  // pid to another process.
  waitpid(pid_, nullptr, 0);
}

bool canRunFtpPeers() { return geteuid() == 0; }

VsftpdPeer::VsftpdPeer() {
  // The chroot below must be reachable for the unprivileged session process.
  chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  const QString passwordFile = QStringLiteral("/var/lib/ew-ftptest/") + user() + ".password";
  process_ = std::make_unique<PeerProcess>("/bin/bash",
                                           QStringList{peerScript("vsftpd_peer.sh"), dir_.path(), user(), passwordFile},
                                           "127.0.0.1", 21, dir_.path() + "/peer.log");
  // The script makes the password file, so it is read only once the server answers. Otherwise
  // password() stays empty.
  QFile f(passwordFile);
  if (process_->running() && f.open(QIODevice::ReadOnly)) password_ = QString::fromLatin1(f.readAll().trimmed());
}

PyFtpPeer::PyFtpPeer(const QStringList& options) {
  QDir().mkpath(root());
  process_ = std::make_unique<PeerProcess>("/usr/bin/python3",
                                           QStringList{peerScript("ftp_misbehaving.py"), "--root", root()} + options,
                                           "127.0.0.2", 21, dir_.path() + "/peer.log");
}

RawFtpPeer::RawFtpPeer(const QString& scriptJson) {
  QFile f(dir_.path() + "/script.json");
  if (f.open(QIODevice::WriteOnly)) f.write(scriptJson.toUtf8());
  // Closing writes the buffered script out before the peer is started and reads it.
  f.close();
  process_ = std::make_unique<PeerProcess>(
      "/usr/bin/python3",
      QStringList{peerScript("raw_ftp_peer.py"), "--script", f.fileName(), "--log", dir_.path() + "/lines.log"},
      "127.0.0.3", 21, dir_.path() + "/peer.log");
}

ProftpdPeer::ProftpdPeer() {
  password_ = QString::number(QRandomGenerator::system()->generate64(), 36) + "-Pr7";
  // Without an executable process_ stays null, which problem() tells apart from a server that was
  // started and failed.
  if (!QFileInfo(kProftpdRoot + "/usr/sbin/proftpd").isExecutable()) return;
  process_ = std::make_unique<PeerProcess>(
      "/bin/bash", QStringList{peerScript("proftpd_peer.sh"), kProftpdRoot, dir_.path(), user(), password_},
      "127.0.0.4", 21, dir_.path() + "/peer.log");
}

QString ProftpdPeer::problem() const {
  if (running()) return {};
  if (!process_)
    return "no proftpd in " + kProftpdRoot + ": configure with the network, or run tests/peers/proftpd_fetch.sh " +
           QFileInfo(kProftpdRoot).path();
  QFile log(dir_.path() + "/peer.log");
  return "proftpd did not start: " + (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
}

QStringList RawFtpPeer::log() const {
  QFile f(dir_.path() + "/lines.log");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace testsupport
