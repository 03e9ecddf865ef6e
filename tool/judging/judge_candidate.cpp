#include "platform/current_error.h"
#include "platform/exit.h"
#include "platform/ui.h"
#include "tool/judging/judging.h"
#include "tool/judging/judging_rows.h"
#include "tool/shell/close_proc.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"

#include <QFileInfo>

#include <optional>

namespace judging {

using platform::step;
using platform::db::Connection;

namespace {

const QString kDefaultWaitText = QStringLiteral("正在生成，请等待......");
const QString kFailureText = QStringLiteral("评分过程出错，请重新生成！");
const QString kCrLf = QStringLiteral("\r\n");

// "result rows of the candidate and exam whose judgement went wrong", as SQL.
const QString kMarkerCondition = QStringLiteral(
    "(instr(rst_asw, ?) > 0 or instr(rst_asw, ?) > 0 or instr(rst_asw, ?) > 0 or "
    "instr(rst_asw, ?) > 0)");
platform::db::Params markerParams(const QString& stuNo, const QString& exmNo) {
  using namespace rows::markers;
  return {stuNo,
          exmNo,
          QString::fromUtf8(kUnparsed),
          QString::fromUtf8(kCannotCreate),
          QString::fromUtf8(kCannotOpen),
          QString::fromUtf8(kJudgingFailed)};
}

bool isLiveDatabase(const QString& dbPath) {
  if (dbPath.isEmpty()) return true;
  const QFileInfo given(dbPath), live(Module1::GetItemQuestionDbPath());
  // canonicalFilePath resolves links and relative parts, and is empty for a missing file; without
  // the emptiness test two missing files would count as the same database.
  const QString a = given.canonicalFilePath(), b = live.canonicalFilePath();
  return !a.isEmpty() && a == b;
}

// A sum of rst_pnt over the candidate's rows of the exam whose question type fits the condition
// is greater than 0. A sum that cannot be read counts as not greater (the line is reported).
bool sumAboveZero(Connection& db, const QString& stuNo, const QString& exmNo, const QString& typeCondition) {
  bool above = false;
  step([&] {
    const auto v = db.scalar(QStringLiteral("select sum(coalesce(r.rst_pnt, 0)) from result r inner join question q on "
                                            "r.qst_no = q.qst_no where r.stu_no = ? and r.exm_no = ? and ") +
                                 typeCondition,
                             {stuNo, exmNo});
    above = v.toDouble() > 0;
  });
  return above;
}

QString judgeReportText(Connection& db, const QString& stuNo, const QString& exmNo) {
  QString report = QStringLiteral("【") + stuNo + QStringLiteral("】评分报告") + kCrLf;
  if (!sumAboveZero(db, stuNo, exmNo, QStringLiteral("q.qst_type < 10")))
    report += QStringLiteral("客观题全0分：是") + kCrLf;
  if (!sumAboveZero(db, stuNo, exmNo, QStringLiteral("q.qst_type > 10")))
    report += QStringLiteral("操作题全0分：是") + kCrLf;
  QString check;
  step([&] { check = CheckOperationAnswers(stuNo, exmNo); });  // a failed check counts as missing
  if (check != QLatin1String("yes")) report += QStringLiteral("丢失操作题文件夹：是") + kCrLf;
  step([&] {
    const auto rs = db.query(QStringLiteral("select qst_no from result where stu_no = ? and exm_no = ? and ") +
                                 kMarkerCondition + QStringLiteral(" order by rst_id"),
                             markerParams(stuNo, exmNo));
    if (rs.isEmpty()) return;
    QStringList numbers;
    for (int i = 0; i < rs.rowCount(); ++i) numbers << rs.value(i, 0).toText();
    report += QStringLiteral("评分过程报错%1个：").arg(rs.rowCount()) + numbers.join(QLatin1Char(','));
  });
  return report;
}

// The tool's texts of the review and acceptance passes.
struct PassTexts {
  QString wait;
  QString prefix;
};
// Any pass number other than 3 gets the review texts.
PassTexts passTexts(int pass) {
  if (pass == 3) return {QStringLiteral("正在进行成绩验收..."), QStringLiteral("voziviz 三次评分")};
  return {QStringLiteral("正在进行成绩复核..."), QStringLiteral("voziviz 二次评分")};
}

// One pass's best-of: a later pass's score replaces an earlier one only when it is a number and
// greater, or the earlier one is missing. Ties stay with the earlier pass.
QString beats(const QString& earlier, const QString& later) {
  return QStringLiteral("(%2 is not null and (%1 is null or %2 > %1))").arg(earlier, later);
}

void keepBest(Connection& db, const QString& stuNo, const QString& exmNo, int pass) {
  const QString where = QStringLiteral(" where stu_no = ? and exm_no = ?");
  const QString n = QString::number(pass);
  db.execute(QStringLiteral("update result set rst_pnt%1 = rst_pnt, rst_asw%1 = rst_asw").arg(n) + where,
             {stuNo, exmNo});
  QString pnt, asw;
  const QString twoBeatsOne = beats(QStringLiteral("rst_pnt1"), QStringLiteral("rst_pnt2"));
  if (pass == 2) {
    pnt = QStringLiteral("case when %1 then rst_pnt2 else rst_pnt1 end").arg(twoBeatsOne);
    asw = QStringLiteral("case when %1 then rst_asw2 else rst_asw1 end").arg(twoBeatsOne);
  } else {
    const QString best12 = QStringLiteral("(case when %1 then rst_pnt2 else rst_pnt1 end)").arg(twoBeatsOne);
    const QString threeWins = beats(best12, QStringLiteral("rst_pnt3"));
    pnt = QStringLiteral("case when %1 then rst_pnt3 when %2 then rst_pnt2 else rst_pnt1 end")
              .arg(threeWins, twoBeatsOne);
    asw = QStringLiteral("case when %1 then rst_asw3 when %2 then rst_asw2 else rst_asw1 end")
              .arg(threeWins, twoBeatsOne);
  }
  db.execute(QStringLiteral("update result set rst_pnt = %1, rst_asw = %2").arg(pnt, asw) + where, {stuNo, exmNo});
}

}  // namespace

void LogJudgeSnapshot(int pass, int stage, const QString& stuNo, const QString& exmNo, const QString& testId,
                      const QString& dbPath) {
  static const char16_t* const labels[3][2] = {{u"voziviz 一评前：", u"voziviz 一评后："},
                                               {u"voziviz 二评前：", u"voziviz 二评后："},
                                               {u"voziviz 三评前：", u"voziviz 三评后："}};
  if (pass < 1 || pass > 3) return;
  QString snapshot;
  {
    Connection db = Connection::open(Module1::GetItemQuestionDbConnStr(dbPath));
    const auto rs =
        db.query(QStringLiteral("select q.qst_no, q.qst_asw, r.rst_asw, r.exm_pnt, r.rst_pnt, r.rst_key from "
                                "result r inner join question q on r.qst_no = q.qst_no where r.stu_no = ? and "
                                "r.exm_no = ? order by r.rst_id"),
                 {stuNo, exmNo});
    const QString between = QStringLiteral("◢◣");
    for (int i = 0; i < rs.rowCount(); ++i) {
      for (int f = 0; f < rs.fieldCount(); ++f) {
        if (f > 0) snapshot += between;
        snapshot += rs.value(i, f).toText();
      }
      snapshot += QStringLiteral("◆■◆");
    }
  }
  const QString label = QString::fromUtf16(labels[pass - 1][stage == 1 ? 0 : 1]);
  Module1::WriteLog(stuNo, label + snapshot, {}, {}, exmNo, testId, dbPath);
}

void RejudgeCandidatePass(const QString& stuNo, const QString& exmNo, const QString& testId, int pass,
                          const QString& dbPath) {
  auto& err = platform::err();
  const PassTexts texts = passTexts(pass);
  modCloseProc::CloseOfficeProcesses();
  const QString connection = Module1::GetItemQuestionDbConnStr(dbPath);
  Connection db = Connection::open(connection);
  const int mode = rows::ReadMode(db, exmNo);
  LogJudgeSnapshot(pass, 1, stuNo, exmNo, testId, dbPath);
  const std::vector<rows::Row> all = rows::Read(db, stuNo, exmNo);

  QSet<QString> judgedByComponent;
  int counter = 0;
  for (const rows::Row& row : all) {
    platform::ui().pumpEvents();
    err.clear();
    ++counter;
    platform::ui().setWaitText(texts.wait + QString::number(counter));
    float points = 0;
    step([&] { points = rows::SingleOf(row.examPnt); });
    QString answerText = row.answer.value_or(QString());
    QString scoreText;
    rows::ComponentOutcome outcome;
    std::optional<float> score;
    if (rows::ScoredByTool(row.type)) {
      score = rows::ToolScore(row, points, mode);
      scoreText = rows::ScoreText(*score);
    } else {
      err.clear();
      outcome = rows::JudgeByComponent(row, connection, stuNo, exmNo);
      if (outcome.judged) judgedByComponent.insert(row.qstNo);
      answerText = outcome.text;
      scoreText = outcome.points;
    }
    const QString comment = texts.prefix + QStringLiteral("，试题：") + row.qstNo + QStringLiteral(",答案：") +
                            answerText + QStringLiteral(",指纹：") + row.rstKey + QStringLiteral(",得分：") + scoreText;
    {
      rows::QuestionWrites writes(db);
      if (score) step([&] { rows::WriteScore(db, exmNo, stuNo, row.qstNo, *score); });
      step([&] { Module1::WriteLog(db, stuNo, comment, row.qstNo, answerText, exmNo, testId); });
      writes.commit();
    }
    outcome.instance.reset();
    if (err.isSet()) {
      platform::ui().msg(QStringLiteral("评分过程出错[") + row.qstNo +
                         QStringLiteral("]，请关闭所有答题窗口或重启电脑后重新登录、再次交卷") + kCrLf +
                         err.description());
      platform::endProgram(1);
    }
  }

  rows::Rescale(db, stuNo, exmNo, true, &judgedByComponent);
  keepBest(db, stuNo, exmNo, pass);
  LogJudgeSnapshot(pass, 2, stuNo, exmNo, testId, dbPath);
}

bool JudgeCandidate(const QString& stuNo, const QString& dbPath) {
  auto& err = platform::err();
  auto& ui = platform::ui();
  err.clear();
  const QString connection = Module1::GetItemQuestionDbConnStr(dbPath);
  std::optional<Connection> db;
  QString exmNo;
  bool waitShown = false;

  auto failureExit = [&]() {
    ui.msg(kFailureText);
    step([&] { Module1::WriteLog(stuNo, QStringLiteral("voziviz 评分，评分过程出错"), {}, {}, exmNo, {}, dbPath); });
    if (waitShown) ui.closeWait();
    return false;
  };

  if (!step([&] { db.emplace(Connection::open(connection)); })) return failureExit();
  // A copy judged apart (the second judging) may come without the log table the run writes to.
  if (!isLiveDatabase(dbPath)) step([&] { modAddTableOrFields::EnsureLogTable(connection); });

  ui.showWait(kDefaultWaitText);
  waitShown = true;
  err.clear();

  // The newest attempt: the one the hand-in file is named after.
  step([&] {
    const auto rs = db->query(QStringLiteral("select exm_no from stu_exm where stu_no = ? order by id desc"), {stuNo});
    if (!rs.isEmpty()) exmNo = rs.value(0, 0).toText();
  });
  int mode = 0;
  step([&] { mode = rows::ReadMode(*db, exmNo); });
  step([&] { LogJudgeSnapshot(1, 1, stuNo, exmNo, {}, dbPath); });

  std::vector<rows::Row> all;
  if (!step([&] { all = rows::Read(*db, stuNo, exmNo); })) return failureExit();

  QSet<QString> judgedByComponent;
  int counter = 0;
  for (const rows::Row& row : all) {
    ui.pumpEvents();
    ++counter;
    ui.setWaitText(QStringLiteral("正在评分，请稍候...") + QString::number(counter));
    float points = 0;
    step([&] { points = rows::SingleOf(row.examPnt); });
    const QString prefix = QStringLiteral("voziviz 评分，试题：") + row.qstNo + QStringLiteral(",答案：");
    QString comment, logAnswer = row.answer.value_or(QString());
    rows::ComponentOutcome outcome;
    std::optional<float> score;
    if (rows::ScoredByTool(row.type)) {
      score = rows::ToolScore(row, points, mode);
      if (row.type == 6)
        comment =
            QStringLiteral("voziviz 评分，答题指纹错误，试题：") + row.qstNo + QStringLiteral(",答案：") + logAnswer;
      else comment = prefix + logAnswer + QStringLiteral(",得分：") + rows::ScoreText(*score);
    } else {
      outcome = rows::JudgeByComponent(row, connection, stuNo, exmNo);
      if (outcome.judged) judgedByComponent.insert(row.qstNo);
      logAnswer = outcome.text;
      comment = prefix + outcome.text + QStringLiteral(",得分：") + outcome.points;
    }
    rows::QuestionWrites writes(*db);
    if (score) step([&] { rows::WriteScore(*db, exmNo, stuNo, row.qstNo, *score); });
    step([&] { Module1::WriteLog(*db, stuNo, comment, row.qstNo, logAnswer, exmNo, {}); });
    writes.commit();
  }
  if (err.isSet()) return failureExit();

  step([&] { rows::WriteJudgingDate(*db, exmNo); });
  step([&] { rows::Rescale(*db, stuNo, exmNo, true, &judgedByComponent); });
  step([&] {
    db->execute(
        QStringLiteral("update result set rst_pnt1 = rst_pnt, rst_asw1 = rst_asw where stu_no = ? and exm_no = ?"),
        {stuNo, exmNo});
  });
  step([&] { LogJudgeSnapshot(1, 2, stuNo, exmNo, {}, dbPath); });
  step([&] { RejudgeCandidatePass(stuNo, exmNo, {}, 2, dbPath); });

  int disagreements = 0;
  step([&] {
    disagreements = static_cast<int>(
        db->scalar(QStringLiteral("select count(*) from result where stu_no = ? and exm_no = ? and (") +
                       kMarkerCondition + QStringLiteral(" or rst_pnt1 <> rst_pnt2)"),
                   markerParams(stuNo, exmNo))
            .toInt());
  });
  if (disagreements >= 1) step([&] { RejudgeCandidatePass(stuNo, exmNo, {}, 3, dbPath); });

  const QString report = judgeReportText(*db, stuNo, exmNo);
  step([&] { Module1::WriteLog(stuNo, report, {}, {}, exmNo, {}, dbPath); });
  step([&] { db->execute(QStringLiteral("update student0 set judgeReport = ? where stu_no = ?"), {report, stuNo}); });

  db.reset();
  ui.closeWait();
  step([&] { Module1::WriteLog(stuNo, QStringLiteral("voziviz 评分，评分完成"), {}, {}, exmNo, {}, dbPath); });
  return true;
}

}  // namespace judging
