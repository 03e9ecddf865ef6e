// Uploads one file with modHttpUpload.PostFileMultipart and prints the time taken, the
// program's resident size before the upload and its peak (kB), and the reply.
//   http_upload_bench URL FILE
#include "devtools/bench/proc_status.h"
#include "tool/transfer/http_upload.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  const long idle = statusKb("VmRSS:");
  QElapsedTimer timer;
  timer.start();
  const QString reply = modHttpUpload::PostFileMultipart(QString::fromLocal8Bit(argv[1]),
                                                         QString::fromLocal8Bit(argv[2]), "application/zip");
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  std::printf("seconds %.3f idle_kb %ld peak_kb %ld reply %s\n", seconds, idle, statusKb("VmHWM:"),
              reply.toUtf8().constData());
  return reply == "yes" ? 0 : 1;
}
