// Upload throughput of the FTP client against `curl -T`, both to vsftpd on loopback, same file.
//   ftp_upload_bench [megabytes=64] [rounds=3]      (as root: the server listens on port 21)
// Prints the best time of each, both throughputs and the ratio client/curl.
#include "tests/support/ftp_peers.h"
#include "tool/transfer/cftp_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Only UploadFile is timed: connecting comes before the timer starts and closing after it is read.
// A failure gives -1, which main recognises by its sign.
double uploadWithClient(const testsupport::VsftpdPeer& server, const QString& path) {
  CFtpConnection c;
  c.setTimeout(10);
  c.setFtpServer("127.0.0.1");
  c.setUserName(server.user());
  c.setPassword(server.password());
  c.setPassiveMode(true);
  if (!c.Connect()) return -1;
  QElapsedTimer t;
  t.start();
  const bool ok = c.UploadFile(path, "client.dat", 1, 0);
  const double s = t.nsecsElapsed() / 1e9;
  c.CloseConnection();
  return ok ? s : -1;
}

double uploadWithCurl(const testsupport::VsftpdPeer& server, const QString& path, const QString& netrc) {
  // The timer starts before the process does, so curl's figure covers program start, login,
  // transfer and exit, while the client's figure covers the upload call alone. The limit of 600000
  // ms is ten minutes.
  QElapsedTimer t;
  t.start();
  QProcess curl;
  curl.start("curl", {"-s", "-S", "--netrc-file", netrc, "-T", path, "ftp://127.0.0.1/curl.dat"});
  if (!curl.waitForFinished(600000) || curl.exitCode() != 0) return -1;
  (void)server;
  return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!testsupport::canRunFtpPeers()) {
    std::fprintf(stderr, "needs root: vsftpd listens on port 21\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("upload.dat");
  {
    // The inner scope closes the file, which flushes it before either upload reads it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < megabytes; ++i) {
      // fillRange counts 32-bit words, so a block of 1048576 bytes takes 262144 of them. Each
      // block gets new random data, so the file does not repeat itself.
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block);
    }
  }
  testsupport::VsftpdPeer server;
  if (!server.running()) {
    std::fprintf(stderr, "vsftpd did not start\n");
    return 1;
  }
  const QString netrc = dir.filePath("netrc");
  {
    QFile f(netrc);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    // The permissions are narrowed before the password is written, so the file never holds it
    // under wider ones.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QString("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
  }
  // Starts far above a real time, so the first round replaces it. The fastest round is kept
  // because it was the least disturbed by other load.
  double best[2] = {1e18, 1e18};
  for (int r = 0; r < rounds; ++r) {
    const double a = uploadWithClient(server, path);
    const double b = uploadWithCurl(server, path, netrc);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "an upload failed (client %.3f s, curl %.3f s)\n", a, b);
      return 1;
    }
    best[0] = std::min(best[0], a);
    best[1] = std::min(best[1], b);
  }
  const qint64 size = QFile(path).size();
  // Catches an upload that reported success but stored a different length. Both names are
  // overwritten in each round, so this looks at the last round's files; their contents are not
  // compared.
  if (QFile(server.home() + "/client.dat").size() != size || QFile(server.home() + "/curl.dat").size() != size) {
    std::fprintf(stderr, "uploaded sizes differ\n");
    return 1;
  }
  const double mb = size / 1048576.0;
  std::printf("file %.0f MB, best of %d\n", mb, rounds);
  std::printf("client   %8.3f s  %8.1f MB/s\n", best[0], mb / best[0]);
  std::printf("curl -T  %8.3f s  %8.1f MB/s\n", best[1], mb / best[1]);
  // Throughput is size divided by time, so the size cancels out and the times change places: 0.5 s
  // for the client and 0.4 s for curl give 0.800, a slower client.
  std::printf("ratio client/curl throughput: %.3f\n", best[1] / best[0]);
  return 0;
}
