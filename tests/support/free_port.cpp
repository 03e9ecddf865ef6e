/*
 * Lets the system pick a loopback port by listening on port 0, then closes.
 */
#include "tests/support/free_port.h"

#include <QTcpServer>

#include <stdexcept>

namespace testsupport {

quint16 freePort() {
  QTcpServer s;
  if (!s.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port on 127.0.0.1");
  return s.serverPort();
}

}  // namespace testsupport
