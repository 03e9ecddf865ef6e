#include "tests/support/samba_peer.h"

#include "platform/smb/smb_share.h"
#include "tests/support/free_port.h"

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

namespace testsupport {

SambaPeer::SambaPeer() {
  if (geteuid() != 0) return;
  // A port another test's server took between our look and smbd's bind: again on another one.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    stop();
    port_ = freePort();
    proc_.setProgram("/usr/bin/python3");
    proc_.setArguments({QStringLiteral(EW_SOURCE_DIR "/tests/peers/samba_peer.py"), "--root", dir_.path(), "--port",
                        QString::number(port_), "--user", user(), "--password", password()});
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && proc_.state() != QProcess::NotRunning) {
      // smbd replaces the script and listens itself.
      if (listensOn(proc_.processId(), static_cast<quint16>(port_))) {
        ready_ = true;
        break;
      }
      QThread::msleep(50);
    }
  }
  platform::smb::Session::setPort(port_);
}

SambaPeer::~SambaPeer() {
  platform::smb::Session::setPort(0);
  stop();
}

void SambaPeer::stop() {
  if (proc_.state() != QProcess::NotRunning) {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
}

}  // namespace testsupport
