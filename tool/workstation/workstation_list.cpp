/*
 * Works out what the window's workstation box should offer, by asking the web server about the
 * candidate's open exam. Local databases supply this machine's number and the test id, and
 * client.ini supplies the server address, which is handed back through gcWeb. Lists start out as a
 * notice with the box disabled, and only a usable reply replaces that.
 */
#include "tool/workstation/workstation_list.h"

#include "common/connection_text.h"
#include "common/ini_file.h"
#include "common/server_pages.h"
#include "common/xml_reply.h"
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/http_client.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/xml_post.h"

#include <optional>

namespace workstation {

using platform::db::Connection;
using platform::db::Recordset;
using platform::db::Value;

namespace {

// setWsNow stays false here, so the window's own number is left alone. With item_id "redu", in any
// letter case, fill stays false as well and the box keeps its content.
WorkstationList platformLayoutList() {
  WorkstationList out;
  const QString item = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "item_id");
  if (item.isEmpty() || item.toLower() != "redu") {
    out.fill = true;
    out.items = {QString::fromUtf16(kNoList)};
  }
  return out;
}

}  // namespace

QStringList OfferedWorkstations(const QString& reply, bool* enabled) {
  *enabled = false;
  // A reply without the element and one with an empty element differ: the first sends the staff to
  // the server's page, the second says no machine is free. "A1|A2" gives the prompt, "A1" and
  // "A2", so item 0 is never a workstation.
  const std::optional<QString> all = common::XmlReply(reply).child("allwsno");
  if (!all) return {QString::fromUtf16(kNoList)};
  if (all->isEmpty()) return {QString::fromUtf16(kNoneFree)};
  *enabled = true;
  return QStringList{QString::fromUtf16(kPrompt)} + all->split('|');
}

WorkstationList LoadWorkstationList(const QString& stuNo, QString& gcWeb) {
  // This return comes before the current error is cleared, so in this layout both that error and
  // gcWeb keep their values.
  if (Module1::IsPlatformLayout()) return platformLayoutList();
  platform::err().clear();
  WorkstationList out;
  out.setWsNow = true;
  out.fill = true;
  out.items = {QString::fromUtf16(kNoList)};
  platform::step([&] {
    Connection project = Connection::open(Module1::GetProjectDbConnStr(""));
    const Recordset rs = project.query("select wsNo from computerInfo order by rowid");
    if (!rs.isEmpty()) out.wsNow = rs.value(0, "wsNo").toText();
  });
  // Stays unset when the candidate has no exam without an end time or the query fails; then
  // nothing is posted and gcWeb is untouched. Of several open exams, the one with the lowest
  // stu_exm rowid counts.
  std::optional<QString> testId;
  platform::step([&] {
    Connection db = Connection::open(Module1::GetItemQuestionDbConnStr(""));
    const Recordset rs = db.query(
        "select exam.test_id as test_id from exam inner join stu_exm on exam.exm_no = stu_exm.exm_no "
        "where stu_exm.stu_no = ? and stu_exm.exm_endtime is null order by stu_exm.rowid",
        {Value(stuNo)});
    if (!rs.isEmpty()) testId = rs.value(0, "test_id").toText();
  });
  if (testId) {
    gcWeb = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
    QString request = common::XmlRequest().add("StuNo", stuNo).add("testid", *testId).text(true);
    const QString reply = Module1::PostXmlToServer(gcWeb + QLatin1String(common::pages::kAllWsNo), request);
    // With an error set, the notice from above stands and the box remains disabled.
    if (!platform::err().isSet()) out.items = OfferedWorkstations(reply, &out.enabled);
  }
  // Failures show only as the notice; the caller finds no current error.
  platform::err().clear();
  return out;
}

bool PostCheckTestQx(const QString& gcWeb, const QString& stuNo, const QString& examNo, const QString& testId) {
  QString request = common::XmlRequest().add("StuNo", stuNo).add("ExamNo", examNo).add("lnTestId", testId).text(true);
  const QString reply = Module1::PostXmlToServer(gcWeb + QLatin1String(common::pages::kCheckTestQx), request);
  (void)common::XmlReply(reply).child("error");
  return false;
}

// postData must already be framed with this boundary, since the function only names it in the
// header. An empty result can mean a failed request or an empty reply.
QString UploadByBrowser(const QString& address, const QByteArray& postData, const QString& boundary) {
  platform::http::Request r;
  r.method = "POST";
  r.url = address;
  r.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8()}};
  r.body = {platform::http::Piece::bytes(postData)};
  const platform::http::Response a = platform::http::perform(r);
  return a.ok() ? a.text() : QString();
}

}  // namespace workstation
