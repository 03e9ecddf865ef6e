// Upload throughput of the FTP client against `curl -T`, both to vsftpd on loopback, same file.
//   ftp_upload_bench [megabytes=64] [rounds=3]      (as root: the server listens on port 21)
// Both are timed alike: from the start of connecting (login included) to the upload's end, without
// curl's process start (its own time_total) and without the closing QUIT. Prints the best time of
// each, both throughputs and, last, "ratio: " client throughput / curl throughput.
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

// Returns the seconds from connecting to the end of the upload, or -1 on failure.
double uploadWithClient(const testsupport::VsftpdPeer& server, const QString& path) {
  CFtpConnection c;
  c.setTimeout(10);
  c.setFtpServer("127.0.0.1");
  c.setUserName(server.user());
  c.setPassword(server.password());
  c.setPassiveMode(true);
  QElapsedTimer t;
  t.start();
  const bool ok = c.Connect() && c.UploadFile(path, "client.dat", 1, 0);
  // Read before the error output and CloseConnection(), so neither counts towards the time.
  const double s = t.nsecsElapsed() / 1e9;
  if (!ok) std::fprintf(stderr, "client: error %d %s\n", c.FtpGetLastError(), qPrintable(c.GetFtpErrorDescription()));
  c.CloseConnection();
  return ok ? s : -1;
}

double uploadWithCurl(const QString& path, const QString& netrc) {
  QProcess curl;
  curl.start("curl",
             {"-s", "-S", "--netrc-file", netrc, "-w", "%{time_total}", "-T", path, "ftp://127.0.0.1/curl.dat"});
  const bool finished = curl.waitForFinished(600000);
  const QByteArray out = curl.readAllStandardOutput();
  bool number = false;
  const double s = out.trimmed().toDouble(&number);
  if (!finished || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0 || !number) {
    std::fprintf(stderr, "curl: exit %d %s%s\n", curl.exitCode(), out.constData(),
                 curl.readAllStandardError().constData());
    return -1;
  }
  return s;
}

}  // namespace

// Exits with 2 when the server cannot be run here and 1 when a step fails.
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
    // The inner scope closes the file, flushing its buffered data before an upload reads it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < megabytes; ++i) {
      // Refills the whole 1 MiB block with 262144 random 32-bit values for each megabyte written.
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      if (f.write(block) != block.size()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return 1;
      }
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
    // Permissions are narrowed to the owner before the password is written.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QString("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
  }
  // Index 0 is the client and 1 is curl; the large start value lets the first measured time
  // replace it.
  double best[2] = {1e18, 1e18};
  for (int r = 0; r < rounds; ++r) {
    const double a = uploadWithClient(server, path);
    const double b = uploadWithCurl(path, netrc);
    // Checked before the minimum is taken, since a -1 would otherwise win as the best time.
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "an upload failed (client %.3f s, curl %.3f s)\n", a, b);
      return 1;
    }
    best[0] = std::min(best[0], a);
    best[1] = std::min(best[1], b);
  }
  const qint64 size = QFile(path).size();
  // Compares sizes only, after the last round, because each round uploads to the same two names.
  if (QFile(server.home() + "/client.dat").size() != size || QFile(server.home() + "/curl.dat").size() != size) {
    std::fprintf(stderr, "uploaded sizes differ\n");
    return 1;
  }
  const double mb = size / 1048576.0;
  std::printf("file %.0f MB, best of %d\n", mb, rounds);
  std::printf("client   %8.3f s  %8.1f MB/s\n", best[0], mb / best[0]);
  std::printf("curl -T  %8.3f s  %8.1f MB/s\n", best[1], mb / best[1]);
  // The file size cancels out, so times divide the other way round: client 0.5 s and curl 0.4 s
  // give 0.800, the same as 128 MB/s over 160 MB/s for 64 MB.
  std::printf("ratio: %.3f\n", best[1] / best[0]);
  return 0;
}
