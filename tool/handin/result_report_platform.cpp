#include "tool/handin/result_report_platform.h"

#include "common/ini_file.h"
#include "common/server_pages.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/number_text.h"
#include "platform/ui.h"
#include "tool/codes/mod_get_mac.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/value_text.h"
#include "tool/shell/xml_post.h"

#include <optional>

namespace handin {

using platform::step;
using platform::db::Connection;
using platform::db::Recordset;

namespace {

// Blanks (spaces) off both ends, nothing else.
QString trimBlanks(const QString& text) {
  // The second loop stops at from, so text made only of spaces gives an empty result.
  qsizetype from = 0, to = text.size();
  while (from < to && text[from] == u' ') ++from;
  while (to > from && text[to - 1] == u' ') --to;
  return text.mid(from, to - from);
}

QString clientIni(const char* key) {
  return Module1::ReadIniValue(Module1::ClientIniPath(), QStringLiteral("initInfo"), QLatin1String(key));
}

}  // namespace

QString QstInfoList(Connection& db, const QString& stuNo, const QString& exmNo, const QString& examType) {
  const Recordset rs = db.query(
      "select r.qst_no, r.rst_pnt, r.exm_pnt, r.rst_asw, q.qst_asw, q.exm_no, q.test_id, q.knowledge_no, q.qst_type "
      "from result r inner join question q on r.qst_no = q.qst_no where r.exm_no = ? and r.stu_no = ? "
      "order by r.rst_id",
      {exmNo, stuNo});
  QStringList rows;
  for (int r = 0; r < rs.rowCount(); ++r) {
    QStringList f{stuNo};
    // The order of the select list is the order sent: its first seven columns follow the candidate
    // number as they stand, then the exam type is slipped in ahead of knowledge_no and qst_type.
    for (int c = 0; c < 7; ++c) f << rs.value(r, c).toText();
    f << examType << rs.value(r, 7).toText() << rs.value(r, 8).toText();
    rows << f.join(QLatin1String("^^"));
  }
  QString text = trimBlanks(rows.join(QLatin1String("||")));
  // XML does not predefine nbsp, so the marker stands in for it. Other "&" characters are left for
  // addMarkup.
  text.replace(QLatin1String("&nbsp;"), QStringLiteral("▲▼"));
  text.replace(u'<', QLatin1String("&lt;"));
  text.replace(u'>', QLatin1String("&gt;"));
  return text;
}

float ScorePercentage(int resultRows, double scored, double total) {
  if (resultRows == 0) return 0;
  if (total == 0) return static_cast<float>(scored);
  // For example, 37 points of 60 give 61.666..., sent as 61.7.
  return static_cast<float>(platform::roundHalfEven(scored * 100 / total, 1));
}

QString PostExamResultXml2(const ReportContext& window, int16_t /*uploadType*/) {
  const QString& stuNo = window.gcstrStuNo;
  std::optional<QString> exmNo;
  QString examType, examName, questions;
  int resultRows = 0;
  double total = 0, scored = 0;
  step([&] {
    Connection db = Connection::open(Module1::GetTmpQuestionDbConnStr(QString()));
    // Only this candidate's exam: the file may carry rows of others.
    const Recordset exam = db.query(
        "select exm_no, exm_type from stu_exm where stu_no = ? and exm_endtime is null order by id desc", {stuNo});
    if (exam.isEmpty()) return;
    // Set before the nested reads, so an error in one of them cannot make the exam look missing.
    exmNo = exam.value(0, 0).toText();
    examType = exam.value(0, 1).toText();
    step([&] {
      const Recordset rs = db.query("select exm_name from exam where exm_no = ? order by rowid", {*exmNo});
      if (!rs.isEmpty()) examName = rs.value(0, 0).toText();
    });
    step([&] {
      // An aggregate without group by returns one row even when nothing matches, so no empty check
      // is needed; the count is then 0 and ScorePercentage answers 0 whatever the sums are.
      const Recordset rs = db.query(
          "select count(*), sum(exm_pnt), sum(rst_pnt) from result where exm_no = ? and stu_no = ?", {*exmNo, stuNo});
      resultRows = static_cast<int>(rs.value(0, 0).toInt());
      total = rs.value(0, 1).toDouble();
      scored = rs.value(0, 2).toDouble();
    });
    step([&] { questions = QstInfoList(db, stuNo, *exmNo, examType); });
  });
  // Posting an empty exam would let the server record a zero score.
  if (!exmNo) return NoCandidateDataText();

  QString mac;
  step([&] { mac = ModGetMac::GetMacAddress().trimmed(); });

  QString error;
  bool accepted = false;
  // A missing address does not return early, because the live row is to be stamped in that case
  // too.
  if (window.gcWeb.isEmpty()) {
    error = QStringLiteral("Web地址错误");
  } else {
    ReportBody body;
    body.add("courty", "").add("mac", mac).add("ip", ModGetMac::GetLocalIP()).add("stu_no", stuNo);
    body.add("stu_name", "").add("class_no", "").add("exm_no", *exmNo);
    body.add("stu_pnt", platform::singleText(ScorePercentage(resultRows, scored, total)));
    body.add("exm_pnt", platform::doubleText(total)).add("exm_mode", "0").add("exm_type", "2");
    body.add("exm_name", examName).add("exm_pgrade", "").add("exm_ptype", "").add("test_id", "1");
    // QstInfoList has already escaped the angle brackets; add would escape them a second time.
    body.addMarkup("qst_info", questions);
    body.add("proid", clientIni("proid")).add("unitno", clientIni("unitno"));
    QString document = body.text();
    const QString reply = Module1::PostXmlToServer(window.gcWeb + QLatin1String(common::pages::kResult2), document);
    if (platform::err().isSet()) {
      error = QStringLiteral("提交信息时出错：") + platform::err().description();
    } else if (const ServerReply verdict = ReadServerReply(reply); !verdict.isXml) {
      error = QStringLiteral("服务器WEB地址不正确，请核实服务器地址！");
      platform::ui().msg(error);
    } else if (!verdict.errorText.isEmpty()) {
      error = QStringLiteral("提交信息时出错：") + verdict.errorText;
    } else {
      accepted = true;
    }
  }

  // Only the hand-in candidate's row of this exam: the table may hold rows of others.
  step([&] {
    // A failure in this step does not change the returned text, which tells only how the report
    // went.
    Connection live = Connection::open(Module1::GetQuestionDbConnStr(QString()));
    const QString now = Module1::GetNowText();
    if (accepted) {
      live.execute("update stu_exm set exm_datetime = ?, exm_uploaded = 1 where stu_no = ? and exm_no = ?",
                   {now, stuNo, *exmNo});
    } else {
      // exm_uploaded is left untouched rather than set to 0, so a success recorded earlier
      // survives a failed repeat.
      live.execute("update stu_exm set exm_datetime = ? where stu_no = ? and exm_no = ?", {now, stuNo, *exmNo});
    }
  });
  return error;
}

}  // namespace handin
