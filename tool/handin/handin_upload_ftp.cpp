#include "tool/handin/handin_upload_internal.h"

#include "platform/current_error.h"
#include "platform/paths.h"
#include "tool/transfer/cftp_connection.h"
#include "tool/transfer/mftp_support.h"

#include <QFileInfo>

namespace handin::detail {

QString uploadByFtp(WindowState& state, const HandInServer& server, const Target& target, const QString& file) {
  static const QString failed = QStringLiteral("上传答题结果失败！");
  // The previous hand-in's connection goes (and closes) before the new one connects.
  state.goFtpConnection.reset();
  state.goFtpConnection = std::make_shared<CFtpConnection>();
  CFtpConnection& ftp = *state.goFtpConnection;
  if (server.serverUrl.size() < 6) platform::raiseInvalidProcedureCall(QStringLiteral("Frmbfhf.copyFileFromNet"));
  QString host = server.serverUrl.mid(6);
  if (host.endsWith('/')) host.chop(1);
  ftp.setTimeout(ftpTimeoutSeconds);
  ftp.setFtpServer(host);
  ftp.setUserName(server.serverUser);
  ftp.setPassword(server.serverPwd);
  ftp.setPassiveMode(true);
  if (!ftp.Connect()) return QStringLiteral("无法建立与服务器的连接！");

  QString folder;
  for (const QString& level : ftpFolders(target)) {
    if (!platform::isPlainName(level)) return failed;
    folder += '/' + level;
    ftp.CreateDirectory(folder);  // a folder that exists already is fine
  }
  // Storing into the login folder instead would report a hand-in the server never files.
  if (!ftp.SetCurrentDirectory(folder + '/')) return failed;
  if (!ftp.UploadFile(file, target.name, 1, 0)) return failed;

  const int32_t remote = MFtpSupport::GetFtpFileSize(ftp, target.name, true);
  const qint64 local = QFileInfo(file).size();
  if (local == 0) return QStringLiteral("交卷文件大小为0K，请重新上传！");
  if (remote != local) return QStringLiteral("上传文件大小与本地文件不一致，请重新上传！");
  return {};
}

}  // namespace handin::detail
