#pragma once
// The main window's state that the hand-in features share: the web server's address, the
// candidate of the running hand-in, and the FTP connection of the latest FTP hand-in.
#include <QString>
#include <memory>

class CFtpConnection;

namespace handin {

struct WindowState {
  QString gcWeb;
  QString gcstrStuNo;
  std::shared_ptr<CFtpConnection> goFtpConnection;
};

}  // namespace handin
