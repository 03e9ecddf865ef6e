#include "tool/handin/handin_upload.h"

#include "common/file_system.h"
#include "common/ini_file.h"
#include "common/server_pages.h"
#include "common/xml_reply.h"
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/number_text.h"
#include "platform/paths.h"
#include "platform/smb/smb_share.h"
#include "platform/ui.h"
#include "tool/handin/handin_file.h"
#include "tool/handin/handin_upload_internal.h"
#include "tool/handin/report_common.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/xml_post.h"
#include "tool/transfer/http_upload.h"

#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <optional>

namespace handin {
namespace {

using platform::db::Connection;
using platform::db::Value;

// A stored value as a 16-bit whole number the way the system converts it.
int16_t toInteger(const Value& v) {
  // The id may be stored as a number or as text; both end in the same 16-bit conversion, so 12 and
  // "12" give the same id.
  const bool numeric = v.type() == Value::Type::Integer || v.type() == Value::Type::Real;
  return platform::integer16Of(numeric ? v.toDouble() : platform::numberOfText(v.toText()));
}

}  // namespace

Transport TransportOf(const QString& serverUrl) {
  const QString prefix = serverUrl.left(3).toUpper();
  if (prefix == "FTP") return Transport::Ftp;
  if (prefix == "HTT") return Transport::Http;
  return Transport::Share;
}

int16_t LookupTestId(bool platformLayout, const QString& stuNo) {
  Connection db = Connection::open(Module1::GetTmpQuestionDbConnStr(""));
  if (platformLayout) {
    auto open = db.query(
        QStringLiteral("select exm_no from stu_exm where stu_no = ? and exm_endtime is null order by rowid"), {stuNo});
    if (open.isEmpty()) return 0;
    if (open.rowCount() > 1)
      platform::raise(platform::db::errnum::Failed, QStringLiteral("子查询最多只能返回一条记录"));
    auto exam =
        db.query(QStringLiteral("select test_id from exam where exm_no = ? order by rowid"), {open.value(0, "exm_no")});
    if (exam.isEmpty()) return 0;
    return toInteger(exam.value(0, "test_id"));
  }
  auto rs = HandInStudentRow(db, stuNo, QStringLiteral("test_id"));
  if (rs.isEmpty()) return 0;
  return toInteger(rs.value(0, "test_id"));
}

LookupReply ReadLookupReply(const QString& reply) {
  LookupReply out;
  const common::XmlReply read(reply);
  // Text that is no XML document did not come from the expected page, so the address gets the
  // blame.
  if (!read.isDocument()) {
    out.error = QStringLiteral("服务器WEB地址不正确，请核实服务器地址！");
    return out;
  }
  const std::optional<QString> refusal = read.child("error");
  // The `error` child has three cases: with text it is a refusal, present but empty it means
  // success, and absent it leaves both the error and the server empty. The caller catches the last
  // case by its empty serverUrl.
  if (refusal && !refusal->isEmpty()) {
    out.error = QStringLiteral("提交信息时出错：") + *refusal;
  } else if (refusal) {
    out.server.testroomno = read.text("testroomno");
    out.server.testclsno = read.text("testclsno");
    out.server.serverUrl = read.text("serverUrl");
    out.server.serverUser = read.text("serverUser");
    out.server.serverPwd = read.text("serverPwd");
  }
  return out;
}

QString copyFileFromNet(WindowState& state, const QString& fileStrPath) {
  const QString name = HandInFileName(fileStrPath);
  const QString stuNo = state.gcstrStuNo;
  // A raise in here leaves the function before any box is shown; HandInCandidateFile turns it into
  // an error text.
  const int16_t testId = LookupTestId(Module1::IsPlatformLayout(), stuNo);
  const bool platformLayout = Module1::IsPlatformLayout();
  const QString ini = Module1::ClientIniPath();

  common::XmlRequest request;
  request.add("stuno", stuNo).add("testid", QString::number(testId));
  if (platformLayout)
    request.add("proid", Module1::GetProId()).add("unitno", Module1::ReadIniValue(ini, "initInfo", "unitno"));
  QString document = request.text(true);
  const QString reply =
      Module1::PostXmlToServer(state.gcWeb + QLatin1String(common::pages::kLocalServerInfo), document);

  QString error;
  HandInServer server;
  // A failed post is recognised by the current error, not by the reply. An error left over from an
  // earlier step would count as a failed post too, so it must be clear on entry.
  if (platform::err().isSet()) {
    error = QStringLiteral("向服务器提交信息时出错，请检查网络连接和服务器地址设置!");
  } else {
    LookupReply read = ReadLookupReply(reply);
    error = read.error;
    server = read.server;
  }
  if (error.isEmpty() && server.serverUrl.isEmpty()) error = QStringLiteral("未设置交卷服务器，无法进行考试！");

  detail::Target target;
  target.platformLayout = platformLayout;
  target.room = server.testroomno;
  target.cls = server.testclsno;
  target.proid = Module1::GetProId();
  target.unit = Module1::ReadIniValue(ini, "initInfo", "unitno");
  // For "1001-7.dat" the exam is "7".
  target.exam = ExamNoOf(name).value_or(QString());
  target.name = name;
  {
    // The block limits the wait scope's lifetime, so it has ended before the error box opens.
    platform::WaitScope wait(QStringLiteral("正在上传答题文件......"));
    switch (TransportOf(server.serverUrl)) {
      case Transport::Ftp:
        if (error.isEmpty()) error = detail::uploadByFtp(state, server, target, fileStrPath);
        break;
      case Transport::Http:
        if (error.isEmpty()) error = detail::uploadByHttp(server, target, fileStrPath);
        break;
      case Transport::Share: {
        // A failed lookup leaves the address empty, which TransportOf maps to Share, so this case
        // also receives the lookup errors. `skip` then prevents a connection, and the earlier
        // error stays in place.
        const bool skip = !error.isEmpty();
        const QString e = detail::uploadToShare(server, target, fileStrPath, skip);
        if (!skip) error = e;
        break;
      }
    }
  }
  if (!error.isEmpty()) platform::ui().msg(error);
  return error;
}

namespace detail {

// The platform layout nests its folders differently per transport: room 5, exam 7, class 2 becomes
// /5/7/2 by FTP but 5/2/7 on a share. Swapping the two lists would file hand-ins in the wrong
// place.
QStringList ftpFolders(const Target& t) {
  if (t.platformLayout) return {t.room, t.exam, t.cls};
  return {t.proid, t.room, t.cls};
}

QStringList shareFolders(const Target& t) {
  if (t.platformLayout) return {t.room, t.cls, t.exam};
  return {t.proid, t.room, t.cls};
}

QString uploadByHttp(const HandInServer& server, const Target& t, const QString& file) {
  // The values go only into the query, encoded: any text, the empty one too, is fine there.
  const QString room = t.platformLayout ? t.unit : t.room;
  QString base = server.serverUrl;
  if (base.endsWith('/')) base.chop(1);
  const QString size = QString::number(QFileInfo(file).size());
  const QString hash = modHttpUpload::GetFileHash(file, modHttpUpload::kCalgMd5);
  auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  QString url = base + QLatin1String(common::pages::kHandInFile) + QStringLiteral("?size=") + size +
                QStringLiteral("&hash=") + hash + QStringLiteral("&room=") + enc(room) + QStringLiteral("&cls=") +
                enc(t.cls) + QStringLiteral("&proid=") + enc(t.proid);
  if (t.platformLayout) url += QStringLiteral("&examno=") + enc(t.exam);
  const QString reply = modHttpUpload::PostFileMultipart(url, file, QStringLiteral("application/zip"));
  // Only the exact reply "yes" is success. An empty reply needs a text of its own, because
  // returning it unchanged would tell the caller that the file arrived.
  if (reply == "yes") return {};
  if (reply.isEmpty()) return QStringLiteral("上传失败");
  return reply;
}

QString uploadToShare(const HandInServer& server, const Target& t, const QString& file, bool skip) {
  if (skip) return {};  // nothing was connected, so there is nothing to remove
  static const QString folderFailed = QStringLiteral("创建交卷文件夹失败！");
  platform::smb::Session share(server.serverUrl, server.serverUser, server.serverPwd);
  QString path;
  for (const QString& level : shareFolders(t)) {
    // Each level is checked before it joins the path, because the names come from the web server,
    // client.ini and the file name. Outer folders made by then stay behind.
    if (!platform::isPlainName(level)) return folderFailed;
    path = path.isEmpty() ? level : path + '/' + level;
    // Folders are made from the outside in, each parent before its child; one that exists already
    // is simply used.
    if (!share.isFolder(path) && !share.makeFolder(path)) {
      platform::err().set(CFileSystem::ShellError, share.lastError(), QStringLiteral("CFileSystem"));
      return folderFailed;
    }
  }
  if (!share.copyFileInto(file, path, t.name)) {
    platform::err().set(CFileSystem::ShellError, share.lastError(), QStringLiteral("CFileSystem"));
    return QStringLiteral("交卷到本地服务器出错！");
  }
  return {};
}

}  // namespace detail
}  // namespace handin
