#include "tool/judging/judging_rows.h"

#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/number_text.h"
#include "platform/ui.h"
#include "tool/judging/judge_component.h"
#include "tool/judging/objective_rules.h"
#include "tool/judging/sql_judge_settings.h"
#include "tool/shell/module1_paths.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace judging::rows {

using platform::db::Connection;
using platform::db::Value;

std::vector<Row> Read(Connection& db, const QString& stuNo, const QString& exmNo) {
  const auto rs =
      db.query(QStringLiteral("select r.qst_no, r.rst_asw, r.rst_key, r.exm_pnt, q.qst_asw, q.qst_type, q.qst_pnt, "
                              "q.qst_itemnum from result r inner join question q on r.qst_no = q.qst_no "
                              "where r.stu_no = ? and r.exm_no = ? order by r.rst_id"),
               {stuNo, exmNo});
  auto text = [](const Value& v) { return v.isNull() ? std::optional<QString>() : std::optional<QString>(v.toText()); };
  std::vector<Row> out;
  out.reserve(rs.rowCount());
  for (int i = 0; i < rs.rowCount(); ++i) {
    Row r;
    r.qstNo = rs.value(i, 0).toText();
    r.answer = text(rs.value(i, 1));
    r.rstKey = rs.value(i, 2).toText();
    r.examPnt = rs.value(i, 3);
    r.key = text(rs.value(i, 4));
    r.type = static_cast<int>(rs.value(i, 5).toInt());
    r.qstPnt = rs.value(i, 6);
    r.itemNum = static_cast<int>(rs.value(i, 7).toInt());
    out.push_back(std::move(r));
  }
  return out;
}

int ReadMode(Connection& db, const QString& exmNo) {
  const auto rs =
      db.query(QStringLiteral("select v.multipleType from version_t v inner join exam e on v.test_id = e.test_id "
                              "where e.exm_no = ? order by v.rowid"),
               {exmNo});
  return static_cast<int>(rs.value(0, 0).toInt());  // no row: 3021, as the original fails
}

bool Correct(const Row& row) { return row.answer && row.key && row.answer->toUpper() == row.key->toUpper(); }

// Callers send every type not listed here to the judge component.
bool ScoredByTool(int type) { return type == 1 || type == 3 || type == 5 || type == 6; }

float ToolScore(const Row& row, float points, int mode) {
  // Fill-in questions skip the whole-text comparison and go to their own scoring, even when the
  // answer equals the key.
  if (row.type == 6) return ScoreFillBlanks(row.answer.value_or(QString()), row.key.value_or(QString()), points);
  if (Correct(row)) return points;
  // A missing answer or key gets nothing.
  if (row.type == 3 && row.answer && row.key)
    return static_cast<float>(ScoreMultipleChoice(*row.answer, *row.key, points, row.itemNum, mode));
  return 0;
}

// Widening a float directly exposes its binary error: 0.1f becomes about 0.1000000015. Going
// through the text stores the number as it is displayed; text that does not parse falls back to
// plain widening.
double Stored(float value) {
  bool ok = false;
  const double d = platform::singleText(value).toDouble(&ok);
  return ok ? d : static_cast<double>(value);
}

void WriteScore(Connection& db, const QString& exmNo, const QString& stuNo, const QString& qstNo, float score) {
  db.execute(
      QStringLiteral("update result set rst_pnt = ?, rst_judged = ? where exm_no = ? and stu_no = ? and qst_no = ?"),
      {Stored(score), Value::yesNo(true), exmNo, stuNo, qstNo});
}

namespace {

// As a conversion to Single does: what it cannot hold is an overflow, never an infinity.
float SingleOrOverflow(double d) {
  if (!(std::fabs(d) <= std::numeric_limits<float>::max())) platform::raiseOverflow();
  return static_cast<float>(d);
}

}  // namespace

float SingleOf(const Value& v) {
  if (v.isNull()) platform::raiseInvalidUseOfNull();
  if (v.type() == Value::Type::Text) {
    bool ok = false;
    const float f = v.toText().trimmed().toFloat(&ok);
    if (!ok) platform::raiseTypeMismatch();
    return f;
  }
  return SingleOrOverflow(v.toDouble());
}

QString ScoreText(float score) { return platform::singleText(score); }

double RoundHalfEven2(double value) { return platform::roundHalfEven(value, 2); }

namespace {

// One change of many rows: a transaction, so that it is atomic and costs one write.
class Transaction {
public:
  explicit Transaction(Connection& db) : db_(db) { db_.execute(QStringLiteral("begin")); }
  void commit() {
    db_.execute(QStringLiteral("commit"));
    done_ = true;
  }
  ~Transaction() {
    if (!done_) {
      try {
        db_.execute(QStringLiteral("rollback"));
      } catch (...) {}
    }
  }

private:
  Connection& db_;
  bool done_ = false;
};

}  // namespace

QuestionWrites::QuestionWrites(Connection& db) : db_(db) {
  const platform::CurrentError kept = platform::err();
  open_ = platform::step([&] { db_.execute(QStringLiteral("begin")); });
  platform::err() = kept;
}

QuestionWrites::~QuestionWrites() { rollback(); }

void QuestionWrites::commit() {
  if (!open_) return;
  const platform::CurrentError kept = platform::err();
  if (platform::step([&] { db_.execute(QStringLiteral("commit")); })) {
    open_ = false;
    return;
  }
  rollback();
  // A statement that failed may have ended the transaction already; its error tells more.
  if (kept.isSet()) platform::err() = kept;
}

void QuestionWrites::rollback() {
  if (!open_) return;
  open_ = false;
  try {
    db_.execute(QStringLiteral("rollback"));
  } catch (...) {}
}

void Rescale(Connection& db, const QString& stuNo, const QString& exmNo, bool componentTypesOnly,
             const QSet<QString>* onlyTheseQuestions) {
  const QString sql =
      QStringLiteral(
          "select r.rst_id, r.qst_no, r.rst_pnt, r.exm_pnt, q.qst_pnt from result r inner join question q "
          "on r.qst_no = q.qst_no where r.stu_no = ? and r.exm_no = ? and q.qst_pnt > 0") +
      (componentTypesOnly ? QStringLiteral(" and q.qst_type > 6") : QString());
  const auto rs = db.query(sql, {stuNo, exmNo});
  if (rs.isEmpty()) return;
  Transaction t(db);
  for (int i = 0; i < rs.rowCount(); ++i) {
    if (onlyTheseQuestions && !onlyTheseQuestions->contains(rs.value(i, 1).toText())) continue;
    const Value& pnt = rs.value(i, 2);
    const Value& exam = rs.value(i, 3);
    Value scaled;  // a missing score or exam points stays missing
    if (!pnt.isNull() && !exam.isNull()) {
      // The column holds a Single: the whole update fails, as the engine's does, rather than
      // store an infinity.
      scaled = Stored(SingleOrOverflow(RoundHalfEven2(pnt.toDouble() * exam.toDouble() / rs.value(i, 4).toDouble())));
    }
    db.execute(QStringLiteral("update result set rst_pnt = ?, rst_judged = 1 where rst_id = ?"),
               {scaled, rs.value(i, 0)});
  }
  t.commit();
}

void WriteJudgingDate(Connection& db, const QString& exmNo) {
  db.execute(QStringLiteral("update exam set jdg_date = ? where exm_no = ?"),
             {platform::now().toString(QStringLiteral("yyyy/MM/dd")), exmNo});
}

ComponentOutcome JudgeByComponent(const Row& row, const QString& connection, const QString& stuNo,
                                  const QString& exmNo) {
  using platform::step;
  ComponentOutcome out;
  std::unique_ptr<JudgeObject>& judge = out.instance;
  step([&] { judge = CreateJudgeForPass(); });
  if (!judge) return out;  // the failure is current; the row's log line is still written
  bool settingsWork = true;
  if (row.type == 41) {
    step([&] {
      settingsWork = false;
      settingsWork = modSetSqlJudge::PrepareSqlJudge(
          41, [&](const QString& s, const QString& u, const QString& p) { judge->SetSqlServer_ServerInfo(s, u, p); });
      if (!settingsWork)
        platform::ui().msg(QStringLiteral("SQSLSERVER设置错误，无法评分!"), QStringLiteral("评分"),
                           platform::MsgIcon::Critical);
    });
  }
  if (settingsWork)
    out.judged = step([&] {
      judge->JudgeQst(connection, Module1::GetCzktRoot(QStringLiteral("0")), stuNo, row.qstNo, true, true, exmNo);
    });
  step([&] { out.text = judge->GetResultStr(); });
  step([&] { out.points = ScoreText(static_cast<float>(judge->GetResultPoint())); });
  return out;
}

}  // namespace judging::rows
