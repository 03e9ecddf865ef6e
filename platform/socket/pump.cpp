#include "platform/socket/pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace platform::socket {

void pumpOnce() {
  // A slow heartbeat bounds each pass, so a wait whose counter is not running still re-tests
  // its condition now and then.
  static QTimer* heartbeat = [] {
    auto* t = new QTimer(QCoreApplication::instance());
    t->setInterval(250);
    t->start();
    return t;
  }();
  (void)heartbeat;
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace platform::socket
