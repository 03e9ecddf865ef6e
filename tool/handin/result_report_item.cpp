#include "tool/handin/result_report_item.h"

#include "common/server_pages.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/number_text.h"
#include "platform/ui.h"
#include "tool/codes/cencrypt.h"
#include "tool/codes/integrity_constants.h"
#include "tool/codes/workstation_fingerprint.h"
#include "tool/handin/jet_like.h"
#include "tool/judgecommon/judge_markers.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/value_text.h"
#include "tool/shell/xml_post.h"

#include <cmath>
#include <optional>

namespace handin {

using platform::step;
using platform::db::Connection;
using platform::db::Recordset;
using platform::db::Value;

namespace {

const QString kRowField = QStringLiteral("◢◣");
const QString kRowEnd = QStringLiteral("◆■◆");

// What the judge writes when a judgement went wrong, as Jet LIKE patterns.
using namespace judging::markers;
const QString kJudgeErrorPatterns[] = {
    QStringLiteral("%%1%").arg(QString::fromUtf8(kUnparsed)),
    QStringLiteral("%%1%").arg(QString::fromUtf8(kCannotCreate)),
    QStringLiteral("%%1%").arg(QString::fromUtf8(kCannotOpen)),
    QStringLiteral("%%1%").arg(QString::fromUtf8(kJudgingFailed)),
    QStringLiteral("%不存在%"),
    QStringLiteral("%[   ]本步分数：0.00 &nbsp;&nbsp;×  本题累计：0.00%"),
};

Connection openUnpacked() { return Connection::open(Module1::GetTmpQuestionDbConnStr(QString())); }

// A 16-bit value read from the database; 0 when it is no number or does not fit.
int16_t integer16(const Value& v) {
  int16_t out = 0;
  step([&] { out = platform::integer16Of(v.toDouble()); });
  return out;
}

// Columns of the student table, sent as text. They stay empty when the candidate has no row there
// or the read fails.
struct StudentRow {
  QString police_no, ptype_no, pgrade_no, birthday, pos_level, stu_unit_no, stu_unit, stu_sex;
};

// The defaults stand when no exam row matches: test id 0 and an empty point type, with which
// ReportPointText leaves the score unscaled.
struct ExamRow {
  QString name;
  int16_t testId = 0;
  QString pointType;
  int16_t pointLen = 0;
};

}  // namespace

// Leaving "&" alone keeps the references an answer already holds; addMarkup later escapes those
// that start none. For example, a<b&nbsp;c becomes a&lt;b c.
QString XmlEscapeText(const QString& text) {
  QString t = text;
  t.replace(u'\'', QLatin1String("&apos;"));
  t.replace(u'<', QLatin1String("&lt;"));
  t.replace(u'>', QLatin1String("&gt;"));
  t.replace(u'"', QLatin1String("&quot;"));
  // XML does not predefine nbsp, and EscapeBareAmpersands would let it pass as a well-shaped
  // reference, so one left here would make the document unreadable to an XML parser.
  t.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  return t;
}

QString AnswerRowList(Connection& db, const QString& stuNo, const QString& exmNo) {
  const Recordset rs = db.query(
      "select r.qst_no, r.rst_asw, r.exm_pnt, r.rst_pnt from result r inner join question q on r.qst_no = q.qst_no "
      "where r.stu_no = ? and r.exm_no = ? order by r.rst_id",
      {stuNo, exmNo});
  QStringList entries;
  for (int r = 0; r < rs.rowCount(); ++r) {
    // The doubled separator after qst_no leaves an empty second field, so an entry has five fields
    // and the answer is the third: Q1◢◣◢◣A◢◣2◢◣1 is answer A, worth 2, scored 1.
    entries << rs.value(r, 0).toText() + kRowField + kRowField + rs.value(r, 1).toText() + kRowField +
                   rs.value(r, 2).toText() + kRowField + rs.value(r, 3).toText();
  }
  return entries.join(kRowEnd);
}

QString GetZeroScoreSummary(const QString& stuNo, const QString& exmNo) {
  Connection db = openUnpacked();
  auto allZero = [&](const char* typeCondition) {
    const Recordset rs =
        db.query(QStringLiteral("select count(*), sum(coalesce(r.rst_pnt, 0)) from result r inner join question q "
                                "on r.qst_no = q.qst_no where r.stu_no = ? and r.exm_no = ? and %1")
                     .arg(QLatin1String(typeCondition)),
                 {stuNo, exmNo});
    return rs.value(0, 0).toInt() > 0 && !(rs.value(0, 1).toDouble() > 0);
  };
  const bool objective = allZero("q.qst_type < 10");
  const bool operation = allZero("q.qst_type > 10");

  const Recordset rows =
      db.query("select qst_no, rst_asw from result where stu_no = ? and exm_no = ? order by rst_id", {stuNo, exmNo});
  QStringList failed;
  for (int r = 0; r < rows.rowCount(); ++r) {
    const Value& answer = rows.value(r, 1);
    if (answer.isNull()) continue;
    for (const QString& pattern : kJudgeErrorPatterns) {
      if (JetLike(answer.toText(), pattern)) {
        failed << rows.value(r, 0).toText();
        break;
      }
    }
  }
  QString list;
  if (!failed.isEmpty()) {
    list = QStringLiteral("评分过程报错") + QString::number(failed.size()) + QStringLiteral("个：");
    for (const QString& q : failed) list += "[" + q + "],";
  }
  const int code = (objective ? 1 : 0) + (operation ? 2 : 0);
  return QString::number(code) + "||" + list;
}

int16_t GetJudgePassDiffPercent(const QString& stuNo, const QString& exmNo) {
  Connection db = openUnpacked();
  const Recordset rs = db.query(
      "select sum(rst_pnt1), sum(rst_pnt2), sum(exm_pnt) from result where stu_no = ? and exm_no = ?", {stuNo, exmNo});
  // A sum over no rows is NULL, so a candidate without results leaves here with 0 instead of
  // reaching the division.
  if (rs.value(0, 0).isNull() || rs.value(0, 1).isNull() || rs.value(0, 2).isNull()) return 0;
  const double full = rs.value(0, 2).toDouble();
  if (full == 0) {
    platform::raiseDivisionByZero(QStringLiteral("GetJudgePassDiffPercent"));
  }
  // Passes of 40 and 35 out of 50 differ by 5 / 50 * 100 = 10 percent, the lowest value for which
  // the report sets scorepercentage to "1".
  return platform::integer16Of(std::fabs((rs.value(0, 0).toDouble() - rs.value(0, 1).toDouble()) / full * 100));
}

QString ReportPointText(float point, const QString& pointType, int16_t pointLen) {
  bool number = false;
  const double type = pointType.trimmed().toDouble(&number);
  if (!number || type == 100) return Module1::FormatScoreText(point);
  const int16_t p = platform::integer16Of(type);
  // The point is made whole before it is scaled, and this order shows in the result: 86.4 with
  // type 150 and length 0 gives 86 * 150 / 100 = 129, whereas scaling first would give 129.6 and
  // then 130.
  const double scaled = Module1::RoundHalfUp(Module1::RoundHalfUp(point, 0) * p / 100, pointLen);
  return Module1::FormatScoreText(static_cast<float>(scaled));
}

QString PostHandInResultXml(const ReportContext& window, int16_t uploadType) {
  const QString& stuNo = window.gcstrStuNo;
  // An error left over from earlier work would otherwise be taken for a failure of the post, which
  // is read from this same state further down.
  platform::err().clear();
  std::optional<Connection> db;
  step([&] { db.emplace(openUnpacked()); });

  StudentRow student;
  QString stuName;
  int16_t studentTestId = 0;
  std::optional<QString> exmNo;
  if (db) {
    step([&] {
      const Recordset rs = db->query("select * from student where stu_no = ? order by rowid", {stuNo});
      if (rs.isEmpty()) return;
      auto text = [&](const char* field) { return rs.value(0, QLatin1String(field)).toText(); };
      // The struct is assigned as a whole, so an error in reading one field leaves them all empty
      // rather than half filled.
      student = {text("police_no"), text("ptype_no"),    text("pgrade_no"), text("birthday"),
                 text("pos_level"), text("stu_unit_no"), text("stu_unit"),  text("stu_sex")};
    });
    step([&] {
      const Recordset rs = HandInStudentRow(*db, stuNo, QStringLiteral("stu_name, test_id"));
      if (rs.isEmpty()) return;
      stuName = rs.value(0, 0).toText();
      studentTestId = integer16(rs.value(0, 1));
    });
    // The same attempt as the upload and the record.
    step([&] { exmNo = HandInExamNo(*db, stuNo); });
  }
  // A database that did not open, a failed lookup and a candidate without a row all end here. Past
  // this point an attempt number implies an open connection, which is why db is dereferenced below
  // without another check.
  if (!exmNo) return NoCandidateDataText();
  const platform::MsgResult answer =
      platform::ui().msg(QStringLiteral("真的要对考生[") + stuNo + QStringLiteral("]进行手动交卷吗?"),
                         QStringLiteral("手动交卷"), platform::MsgIcon::Question, platform::MsgButtons::YesNo);
  if (answer == platform::MsgResult::No) return QStringLiteral("NoUp");

  ExamRow exam;
  step([&] {
    const Recordset rs = db->query(
        "select * from exam where exm_type = 1 and exm_no = ? and test_id = ? order by rowid", {*exmNo, studentTestId});
    if (rs.isEmpty()) return;
    exam.name = rs.value(0, "exm_name").toText();
    exam.testId = integer16(rs.value(0, "test_id"));
    // Older databases have no point type: the scores are then unscaled.
    if (rs.hasField("exm_pointType")) exam.pointType = rs.value(0, "exm_pointType").toText();
    if (rs.hasField("exm_pointLen")) exam.pointLen = integer16(rs.value(0, "exm_pointLen"));
  });

  float point = 0;
  QString answers;
  step([&] {
    // Because of the group by, a candidate without results yields no row instead of a NULL sum;
    // the point then stays 0 and the answer list empty.
    const Recordset rs = db->query(
        "select sum(rst_pnt) from result where stu_no = ? and exm_no = ? group by stu_no, exm_no", {stuNo, *exmNo});
    if (rs.isEmpty()) return;
    point = static_cast<float>(rs.value(0, 0).toDouble());
    step([&] { answers = AnswerRowList(*db, stuNo, *exmNo); });
  });

  QString version;
  step([&] {
    const Recordset rs = db->query("select version from version_t where test_id = ? order by rowid", {studentTestId});
    if (!rs.isEmpty()) version = rs.value(0, 0).toText();
  });
  // All that is needed from this connection has been copied into locals by now.
  db->close();

  QString scoreKey;
  // Other upload types send lcpntmark empty, and so does a failed calculation. The key is worked
  // out from the unscaled point, the candidate number and the exam's test id, so those must be
  // read before it.
  if (uploadType == 1) {
    step([&] {
      scoreKey = CEncrypt().GetResponseCodeLcPnt(
          platform::singleText(point) + QLatin1String(codes::kScoreCodeConstant) + stuNo,
          QString::number(exam.testId) + stuNo);
    });
  }

  if (window.gcWeb.isEmpty()) return QStringLiteral("Web地址错误");

  const QString fingerprint = codes::WorkstationFingerprint();
  const QString pointText = Module1::FormatScoreText(point);
  ReportBody body;
  body.add("courty", "").add("ip", "").add("stu_no", stuNo).add("stu_name", stuName).add("exm_no", *exmNo);
  body.add("exm_pnt", pointText).add("uploadtype", QString::number(uploadType)).add("exm_name", exam.name);
  body.add("exm_pgrade", "").add("exm_ptype", "");
  body.add("police_no", student.police_no).add("ptype_no", student.ptype_no).add("Pgrade_no", student.pgrade_no);
  body.add("birthday", student.birthday).add("Pos_level", student.pos_level);
  body.add("stu_unit_no", student.stu_unit_no).add("stu_unit", student.stu_unit).add("stu_sex", student.stu_sex);
  body.add("testid", QString::number(exam.testId)).add("lcpntmark", scoreKey).add("versionno", version);
  // The answers are escaped already; add would turn their "&lt;" into "&amp;lt;".
  body.addMarkup("QstAsw", XmlEscapeText(answers));
  body.add("macinfo", fingerprint);
  body.add("uploadtime", platform::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  // A point type that cannot be applied leaves the scaled score out; the rest is sent.
  step([&] { body.add("exm_pnt2", ReportPointText(point, exam.pointType, exam.pointLen)); });
  bool farApart = true;  // also when the difference cannot be worked out
  step([&] { farApart = GetJudgePassDiffPercent(stuNo, *exmNo) >= 10; });
  body.add("scorepercentage", farApart ? "1" : "0");
  step([&] {
    const QString summary = GetZeroScoreSummary(stuNo, *exmNo);
    // The summary starts with its code, so the first "||" is the divider and later ones belong to
    // the error list. If the summary fails, neither element is sent.
    const qsizetype bar = summary.indexOf(QLatin1String("||"));
    body.add("iszeor", summary.left(bar)).add("errorContent", summary.mid(bar + 2));
  });

  QString document = body.text();
  const QString reply = Module1::PostXmlToServer(window.gcWeb + QLatin1String(common::pages::kResultByHard), document);
  // The order of the checks matters: a failed post has no reply worth reading, and a reply that is
  // no XML has no error element, so its empty error text would look like acceptance.
  if (platform::err().isSet()) return QStringLiteral("提交信息时出错：") + platform::err().description();
  const ServerReply verdict = ReadServerReply(reply);
  if (!verdict.isXml) {
    platform::err().clear();
    return QStringLiteral("服务器WEB地址不正确，请核实服务器地址！");
  }
  return verdict.errorText;
}

}  // namespace handin
