#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/ui.h"
#include "tool/judging/judge_component.h"
#include "tool/judging/judging.h"
#include "tool/judging/judging_rows.h"
#include "tool/shell/module1_paths.h"

namespace judging {

using platform::step;
using platform::db::Connection;

namespace {

// tpl_point of the exam's template row for a question type; nullopt when there is none.
std::optional<platform::db::Value> templatePoints(Connection& db, const QString& exmNo, int type) {
  const auto rs = db.query(
      QStringLiteral("select tpl_point from template where exm_no = ? and tpl_type = ? order by rowid"), {exmNo, type});
  if (rs.isEmpty()) return std::nullopt;
  return rs.value(0, 0);
}

}  // namespace

bool JudgeCandidateByTemplate(const QString& stuNo) {
  auto& err = platform::err();
  auto& ui = platform::ui();
  const QString failure = QStringLiteral("评分过程出错，请重新生成！");
  const QString connection = Module1::GetQuestionDbConnStr(QString());
  std::optional<Connection> db;
  err.clear();
  if (!step([&] { db.emplace(Connection::open(connection)); })) {
    ui.msg(failure);
    return false;
  }
  ui.showWait(QStringLiteral("正在生成，请等待......"));
  auto fail = [&] {
    ui.msg(failure);
    ui.closeWait();
    return false;
  };

  QString exmNo;
  step([&] {
    // The newest attempt: the one the hand-in file is named after.
    const auto rs = db->query(QStringLiteral("select exm_no from stu_exm where stu_no = ? order by id desc"), {stuNo});
    if (!rs.isEmpty()) exmNo = rs.value(0, 0).toText();
  });
  std::vector<rows::Row> all;
  if (!step([&] { all = rows::Read(*db, stuNo, exmNo); })) return fail();

  int counter = 0;
  for (const rows::Row& row : all) {
    ui.pumpEvents();
    ++counter;
    ui.setWaitText(QStringLiteral("正在评分，请稍候...") + QString::number(counter));
    if (row.type == 1 || row.type == 3 || row.type == 5) {
      step([&] {
        float points = rows::SingleOf(row.qstPnt);
        // The template's points when it names other points than the question's own.
        if (const auto tpl = templatePoints(*db, exmNo, row.type);
            tpl && !tpl->isNull() && static_cast<float>(tpl->toDouble()) != points)
          points = static_cast<float>(tpl->toDouble());
        rows::WriteScore(*db, exmNo, stuNo, row.qstNo, rows::ToolScore(row, points, 0));
      });
    } else if (row.type == 6) {
      step([&] {
        const auto tpl = templatePoints(*db, exmNo, 6);
        if (!tpl)
          platform::raise(platform::db::errnum::NoCurrentRecord, QStringLiteral("试题%1没有模板分值").arg(row.qstNo));
        rows::WriteScore(*db, exmNo, stuNo, row.qstNo, rows::ToolScore(row, rows::SingleOf(*tpl), 0));
      });
    } else {
      step([&] {
        auto judge = CreateJudgeForTemplate();
        judge->JudgeQst(connection, Module1::GetCzktRoot(QStringLiteral("0")), stuNo, row.qstNo, true, true, exmNo);
      });
    }
  }
  if (err.isSet()) return fail();

  // Unscaled scores must not be packed: a failure here fails the judging too.
  step([&] { rows::WriteJudgingDate(*db, exmNo); });
  step([&] { rows::Rescale(*db, stuNo, exmNo, false, nullptr); });
  if (err.isSet()) return fail();
  db.reset();
  ui.closeWait();
  return true;
}

}  // namespace judging
