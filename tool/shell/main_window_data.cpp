#include "tool/shell/main_window_data.h"

#include "platform/number_text.h"

#include "common/ini_file.h"
#include "common/server_pages.h"
#include "common/xml_reply.h"
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/value_text.h"
#include "tool/shell/xml_post.h"

#include <cmath>

namespace shell {
namespace {

// A number text as a 16-bit integer: nearest whole number, ties to even; nullopt when the text
// is not a number or does not fit.
std::optional<int16_t> toInt16(const QString& text) {
  try {
    return platform::integer16Of(platform::numberOfText(text));
  } catch (const platform::RunError&) {
    return std::nullopt;
  }
}

using platform::db::Connection;
using platform::db::Recordset;
using platform::db::Value;

// The candidate lookups follow the layout through this choice; BuildScoreTable opens the item
// database directly.
QString liveDatabase() {
  return Module1::IsPlatformLayout() ? Module1::GetQuestionDbConnStr("") : Module1::GetItemQuestionDbConnStr("");
}

// Keeps a null apart from an empty text, so a missing time stays a null cell and a null point type
// means no scaling.
std::optional<QString> textOrNull(const Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.toText();
}

// A score as the grid shows it unscaled.
QString scoreText(const Value& v) {
  // Only Real values go through the single-precision formatting; whole numbers and texts keep the
  // database's own text.
  if (v.type() == Value::Type::Real) return Module1::FormatScoreText(static_cast<float>(v.toDouble()));
  return v.toText();
}

}  // namespace

QString GridScoreText(double score, const QString& unscaled, const std::optional<QString>& pointType,
                      const std::optional<QString>& pointLen) {
  if (!pointType || pointType->isEmpty() || *pointType == "100") return unscaled;
  const std::optional<int16_t> p = toInt16(*pointType);
  if (!p) return unscaled;  // not a number, or beyond 16 bits
  int digits = 0;           // a null or unusable count of decimals: none
  if (pointLen) {
    const std::optional<int16_t> d = toInt16(*pointLen);
    // Counts outside 0 to 15, such as -1 or 16, leave the result without decimals.
    if (d && *d >= 0 && *d <= 15) digits = *d;
  }
  // The score is rounded to a whole number before scaling, and the result is rounded again. A
  // score of 76.5 with point type 50 becomes 77, then 38.5: shown as 38.5 with one decimal, as 39
  // with none.
  const double scaled = Module1::RoundHalfUp(Module1::RoundHalfUp(score, 0) * *p / 100.0, digits);
  return Module1::FormatScoreText(static_cast<float>(scaled));
}

QString FindExaminingCandidate() {
  QString stuNo;
  platform::step([&] {
    Connection c = Connection::open(liveDatabase());
    const Recordset rs = c.query("select stu_no from result where rst_judged = 0 or rst_upload = 0 order by rowid");
    if (!rs.isEmpty()) stuNo = rs.value(0, "stu_no").toText();
  });
  return stuNo;
}

std::optional<QString> NewestOpenAttempt(bool onlyType2) {
  std::optional<QString> stuNo;
  platform::step([&] {
    Connection c = Connection::open(liveDatabase());
    const Recordset rs =
        onlyType2 ? c.query("select stu_no from stu_exm where exm_endtime is null and exm_type = ? order by id desc",
                            {Value(2)})
                  : c.query("select stu_no from stu_exm where exm_endtime is null order by id desc");
    if (!rs.isEmpty()) stuNo = rs.value(0, "stu_no").toText();
  });
  return stuNo;
}

std::vector<ScoreRow> BuildScoreTable() {
  std::vector<ScoreRow> rows;
  platform::step([&] {
    Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
    const bool scaled = Module1::RecordsetHasField("exm_pointType", c.query("select * from exam"));
    const QString scale = scaled ? "exam.exm_pointType as exm_pointType, exam.exm_pointLen as exm_pointLen"
                                 : "'100' as exm_pointType, null as exm_pointLen";
    const Recordset rs = c.query(
        "select student0.stu_no as stu_no, student0.stu_name as stu_name, stu_exm.exm_starttime as exm_starttime, "
        "stu_exm.exm_endtime as exm_endtime, "
        "case when stu_exm.exm_endtime is null then ? when student0.stu_pnt = 999 then ? "
        "else student0.stu_pnt end as exm_point, " +
            scale +
            ", student0.test_id as test_id "
            "from student0, stu_exm, exam "
            "where student0.stu_no = stu_exm.stu_no and stu_exm.exm_no = exam.exm_no "
            "order by student0.rowid, stu_exm.rowid",
        {Value(QStringLiteral("未交卷")), Value(QStringLiteral("未公布"))});
    for (int r = 0; r < rs.rowCount(); ++r) {
      // The grid's text columns hold at most 50 characters.
      auto cut = [](std::optional<QString> v) {
        if (v) *v = v->left(50);
        return v;
      };
      ScoreRow row;
      row.stu_no = rs.value(r, "stu_no").toText().left(50);
      row.stu_name = rs.value(r, "stu_name").toText().left(50);
      row.exm_starttime = cut(textOrNull(rs.value(r, "exm_starttime")));
      row.exm_endtime = cut(textOrNull(rs.value(r, "exm_endtime")));
      const Value& point = rs.value(r, "exm_point");
      if (point.isNull()) {
        // A null score: an empty cell, nothing to ask.
      } else if (point.type() == Value::Type::Text &&
                 (point.toText() == QStringLiteral("未交卷") || point.toText() == QStringLiteral("未公布"))) {
        row.exm_point = point.toText();
      } else {
        const int16_t show = GetExamShowScore(rs.value(r, "test_id").toText());
        row.exm_point =
            show == 0 ? QStringLiteral("未公布")
                      : GridScoreText(point.toDouble(), scoreText(point), textOrNull(rs.value(r, "exm_pointType")),
                                      textOrNull(rs.value(r, "exm_pointLen")));
      }
      rows.push_back(std::move(row));
    }
  });
  platform::err().clear();
  return rows;
}

int16_t GetExamShowScore(const QString& testId) {
  // Stays 0 when the reply has no showScore or its text does not fit a 16-bit number.
  int16_t result = 0;
  const QString server = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
  QString request = common::XmlRequest().add("testid", testId).text();
  const QString reply = Module1::PostXmlToServer(server + QLatin1String(common::pages::kExamSeting), request);
  if (platform::err().isSet()) {
    // Left set, the error could be taken for a failure of the next score's request.
    platform::err().clear();
    return 0;
  }
  if (const std::optional<QString> show = common::XmlReply(reply).child("showScore"))
    if (const std::optional<int16_t> v = toInt16(*show)) result = *v;
  return result;
}

}  // namespace shell
