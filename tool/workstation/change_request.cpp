#include "tool/workstation/change_request.h"

#include "common/ini_file.h"
#include "common/server_pages.h"
#include "common/xml_reply.h"
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/ui.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/xml_post.h"
#include "tool/transfer/http_upload.h"

#include <QFileInfo>
#include <QUrl>

#include <optional>

namespace workstation {

namespace {

// Encodes separators too, so a value cannot end its own parameter: "A&1" becomes "A%261".
QString queryValue(const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); }

}  // namespace

// The address already holds a "?" and two parameters, which is why UploadMoveFile can append its
// own with "&".
QString MoveFileUploadUrl(const QString& server, const QString& stuNo, const QString& proid) {
  return server + QLatin1String(common::pages::kUpFile) + QStringLiteral("?stuno=") + queryValue(stuNo) +
         QStringLiteral("&proid=") + queryValue(proid);
}

QString UploadMoveFile(const QString& filePath, const QString& url) {
  platform::WaitScope wait(QStringLiteral("正在上传考生数据文件......"));
  QString reply;
  try {
    const QFileInfo info(filePath);
    if (!info.isFile()) platform::raise(platform::errnum::FileNotFound, QStringLiteral("File not found"));
    const QString size = QString::number(info.size());
    const QString hash = modHttpUpload::GetFileHash(filePath, modHttpUpload::kCalgMd5);
    reply = modHttpUpload::PostFileMultipart(
        url + QStringLiteral("&size=") + size + QStringLiteral("&hash=") + hash + QStringLiteral("&uptype=1"), filePath,
        QStringLiteral("application/zip"));
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    return e.description();
  }
  if (reply.isEmpty()) return QStringLiteral("云换机失败");
  if (reply == QLatin1String("yes")) return QString::fromLatin1(kUploadOk);
  return reply;
}

bool PostChangeWsNo(const QString& stuNo, const QString& wsNow, const QString& wsNew, QString& gcWeb) {
  platform::err().clear();
  // Stays unset when no open exam is found, which keeps that case apart from a row whose test_id
  // is empty text.
  std::optional<QString> testId;
  const bool read = platform::step([&] {
    platform::db::Connection db = platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(""));
    const platform::db::Recordset rs = db.query(
        QStringLiteral("select exam.test_id as test_id from exam inner join stu_exm on exam.exm_no = stu_exm.exm_no "
                       "where stu_exm.stu_no = ? and (stu_exm.exm_endtime is null or stu_exm.exm_endtime = '') "
                       "order by stu_exm.rowid"),
        {stuNo});
    // Several open rows may match; the one with the lowest stu_exm rowid decides.
    if (!rs.isEmpty()) testId = rs.value(0, "test_id").toText();
  });
  // The current error from the failed read is left in place for the caller to show.
  if (!read) return false;
  if (!testId) {
    platform::err().clear();
    return false;
  }
  gcWeb = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
  QString request = common::XmlRequest()
                        .add("StuNo", stuNo)
                        .add("wsNoOld", wsNow)
                        .add("wsNoNew", wsNew)
                        .add("testid", *testId)
                        .text(true);
  const QString reply = Module1::PostXmlToServer(gcWeb + QLatin1String(common::pages::kChangeWsNo), request);
  if (platform::err().isSet()) return false;
  // A reply without an error element is no confirmation and returns false with the error cleared.
  // The element carries the success text as well, so its presence alone does not mean failure.
  const std::optional<QString> error = common::XmlReply(reply).child("error");
  if (!error) {
    platform::err().clear();
    return false;
  }
  return *error == QStringLiteral("换机成功");
}

}  // namespace workstation
