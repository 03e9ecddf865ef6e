#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/exit.h"
#include "tests/tool/judging/judging_fixture.h"
#include "tool/judging/judging.h"
#include "tool/judging/sql_judge_settings.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <deque>

namespace {

using judgingtest::Workstation;
using testsupport::ComponentScript;
using testsupport::JudgeCall;

// Box text for a run that ends with JudgeCandidate returning false. A component failure in the
// acceptance pass shows a different text, which names the question.
const QString kFailure = QStringLiteral("评分过程出错，请重新生成！");

// What the component writes for each call on a question, in order; the last one repeats.
// A text "throw" makes that call fail.
struct Verdict {
  // Empty means the call leaves no score, which is not the same as a score of 0.
  std::optional<double> points;
  QString text;
};
// Scripts the component per question number, across all passes of a run. The callback it installs
// captures this, so a Plan must stay in place and outlive the judging calls; declare it after its
// Workstation.
class Plan {
public:
  // Every component that a test does not script itself gets the challenge 123456, which the
  // handshake accepts at once, so each pass reaches judging without a wait.
  explicit Plan(Workstation& w) {
    w.components.fallback.challenges = {123456};
    w.components.onJudge = [this](const JudgeCall& call, ComponentScript& s) {
      auto& queue = plan_[call.qstNo];
      // A question without a plan leaves the script as it came.
      if (queue.empty()) return;
      const Verdict v = queue.front();
      // The last verdict is never popped: {6, 8} gives 6 in pass 1 and 8 in passes 2 and 3, and a
      // single entry serves all passes.
      if (queue.size() > 1) queue.pop_front();
      s.judgeThrows = v.text == "throw";
      s.writePoints = v.points;
      s.writeText = v.text;
    };
  }
  // Replaces whatever is left of an earlier queue, so one question can be planned anew between two
  // calls.
  void set(const QString& qstNo, std::deque<Verdict> verdicts) { plan_[qstNo] = std::move(verdicts); }

private:
  QHash<QString, std::deque<Verdict>> plan_;
};

// Writes result columns directly, to stand for scores of earlier judging. The text in sets goes
// into the statement as it is, with its placeholders filled from values; qstNo is appended last
// because the where clause holds the last placeholder. The update is not limited to one candidate:
// every result row of that question changes.
void setPassColumns(Workstation& w, const QString& qstNo, const char* sets, const platform::db::Params& values) {
  auto db = w.open();
  platform::db::Params p = values;
  p.push_back(qstNo);
  db.execute(QStringLiteral("update result set %1 where qst_no = ?").arg(QLatin1String(sets)), p);
}

// A1 is answered C against the key B, so the objective total is 0 and its line appears. A5 earns
// 12.5, which keeps the line for practical questions out. A3 and A7 are listed as errors because
// of their texts, not their zeros alone.
TEST(JudgeCandidate, ReportOfTheExample) {
  Workstation w;
  Plan plan(w);
  w.exam("S", "E1");
  w.student0("S");
  w.question({"A1", 1, "B", 2});
  w.question({"A3", 21, "W3", 10});
  w.question({"A5", 21, "W5", 12.5});
  w.question({"A7", 21, "W7", 10});
  w.result("S", "E1", {"A1", "C", 2});
  w.result("S", "E1", {"A3", nullptr, 10});
  w.result("S", "E1", {"A5", nullptr, 12.5});
  w.result("S", "E1", {"A7", nullptr, 10});
  for (const char* f : {"W3/", "W5/", "W7/"}) QDir().mkpath(platform::joinPath(Module1::GetCzktRoot("0"), f));
  plan.set("A3", {{0, "无法打开文档"}});
  plan.set("A5", {{12.5, "评分完成"}});
  plan.set("A7", {{0, "无法打开"}});

  ASSERT_TRUE(judging::JudgeCandidate("S", ""));
  const QString report = QStringLiteral("【S】评分报告\r\n客观题全0分：是\r\n评分过程报错2个：A3,A7");
  EXPECT_EQ(w.open().scalar("select judgeReport from student0 where stu_no = 'S'").toText(), report);
  const QStringList logs = w.logComments();
  // Guards the index size() - 2 below, which would be out of range on a short log.
  ASSERT_GE(logs.size(), 2);
  EXPECT_EQ(logs[logs.size() - 2], report);
  EXPECT_EQ(logs.last(), QStringLiteral("voziviz 评分，评分完成"));
  EXPECT_TRUE(logs.filter(QRegularExpression("^voziviz 三评后：")).size() == 1);  // the markers call for pass 3
  EXPECT_TRUE(w.ui.boxes().isEmpty());
  EXPECT_FLOAT_EQ(*w.row("S", "A5").pnt, 12.5);
}

TEST(JudgeCandidate, LogRowsWaitTextsAndComponentCallsOfOneRun) {
  Workstation w;
  Plan plan(w);
  w.exam("S", "E1");
  w.question({"A1", 1, "B", 2});
  w.question({"A2", 22, "W2\\a.doc", 10});
  w.result("S", "E1", {"A1", "b", 2, "K1"});
  w.result("S", "E1", {"A2", nullptr, 5});
  w.answerFile("W2/a.doc");
  plan.set("A2", {{6, "first"}, {8, "second"}, {8, "third"}});

  ASSERT_TRUE(judging::JudgeCandidate("S", ""));
  const QStringList expected = {
      "voziviz 一评前：A1◢◣B◢◣b◢◣2◢◣◢◣K1◆■◆A2◢◣W2\\a.doc◢◣◢◣5◢◣◢◣◆■◆",
      "voziviz 评分，试题：A1,答案：b,得分：2",
      "voziviz 评分，试题：A2,答案：first,得分：6",
      "voziviz 一评后：A1◢◣B◢◣b◢◣2◢◣2◢◣K1◆■◆A2◢◣W2\\a.doc◢◣first◢◣5◢◣3◢◣◆■◆",
      "voziviz 二评前：A1◢◣B◢◣b◢◣2◢◣2◢◣K1◆■◆A2◢◣W2\\a.doc◢◣first◢◣5◢◣3◢◣◆■◆",
      "voziviz 二次评分，试题：A1,答案：b,指纹：K1,得分：2",
      "voziviz 二次评分，试题：A2,答案：second,指纹：,得分：8",
      "voziviz 二评后：A1◢◣B◢◣b◢◣2◢◣2◢◣K1◆■◆A2◢◣W2\\a.doc◢◣second◢◣5◢◣4◢◣◆■◆",
      "voziviz 三评前：A1◢◣B◢◣b◢◣2◢◣2◢◣K1◆■◆A2◢◣W2\\a.doc◢◣second◢◣5◢◣4◢◣◆■◆",
      "voziviz 三次评分，试题：A1,答案：b,指纹：K1,得分：2",
      "voziviz 三次评分，试题：A2,答案：third,指纹：,得分：8",
      "voziviz 三评后：A1◢◣B◢◣b◢◣2◢◣2◢◣K1◆■◆A2◢◣W2\\a.doc◢◣second◢◣5◢◣4◢◣◆■◆",
      "【S】评分报告\r\n",
      "voziviz 评分，评分完成",
  };
  EXPECT_EQ(w.logComments(), expected);
  const auto logs = w.logs();
  for (const auto& l : logs) {
    EXPECT_EQ(l.stuNo, "S");
    EXPECT_EQ(l.exmNo, "E1");
    EXPECT_EQ(l.err, "");
  }
  EXPECT_EQ(logs[2].qstNo, "A2");
  EXPECT_EQ(logs[2].rstAsw, "first");
  EXPECT_EQ(logs[1].rstAsw, "b");

  const auto a2 = w.row("S", "A2");
  EXPECT_EQ(a2.pnt1, 3);
  EXPECT_EQ(a2.pnt2, 4);
  EXPECT_EQ(a2.pnt3, 4);
  EXPECT_EQ(a2.pnt, 4);
  EXPECT_EQ(a2.asw, "second");  // the tie with pass 3 stays with pass 2
  EXPECT_EQ(a2.judged, 1);
  EXPECT_EQ(w.row("S", "A1").judged, -1);

  const QString judgeQst = QStringLiteral("JudgeQst %1|%2|S|A2|True|True|E1")
                               .arg(Module1::GetItemQuestionDbConnStr(""), Module1::GetCzktRoot("0"));
  EXPECT_EQ(w.components.calls(), QStringList({"create 1 voderav.judge",
                                               "1 getProperty 123456",
                                               "1 setProperty -101545",
                                               "1 " + judgeQst,
                                               "1 GetResultStr",
                                               "1 GetResultPoint",
                                               "1 release",
                                               "create 2 voderav.judge",
                                               "2 getProperty 123456",
                                               "2 setProperty -101545",
                                               "2 " + judgeQst,
                                               "2 GetResultStr",
                                               "2 GetResultPoint",
                                               "2 release",
                                               "create 3 voderav.judge",
                                               "3 getProperty 123456",
                                               "3 setProperty -101545",
                                               "3 " + judgeQst,
                                               "3 GetResultStr",
                                               "3 GetResultPoint",
                                               "3 release"}));

  const QStringList waits = w.ui.events();
  EXPECT_EQ(waits.first(), QStringLiteral("wait:正在生成，请等待......"));
  EXPECT_EQ(waits.last(), QStringLiteral("waitclose"));
  for (const char* t :
       {"waittext:正在评分，请稍候...2", "waittext:正在进行成绩复核...2", "waittext:正在进行成绩验收...1"})
    EXPECT_TRUE(waits.contains(QString::fromUtf8(t))) << t;
}

// Shows which question types are rescaled to the exam's points and which of them count in the
// report's totals.
TEST(JudgeCandidate, ReportSumsAndRescaling) {
  Workstation w;
  Plan plan(w);
  w.exam("S", "E1");
  w.exam("T", "E2", 0, "T2");
  w.question({"Q10", 10, "", 10});
  w.question({"Q2", 2, "", 10});
  w.question({"Q4", 4, "", 10});
  // All three questions are worth 10 but carry 5 exam points, so a rescaled 10 becomes 5 and an
  // untouched one stays 10.
  w.result("S", "E1", {"Q10", nullptr, 5});
  w.result("T", "E2", {"Q2", nullptr, 5});
  w.result("T", "E2", {"Q4", nullptr, 5});
  plan.set("Q10", {{10, "评分完成"}});
  plan.set("Q2", {{10, "评分完成"}});
  plan.set("Q4", {{10, "评分完成"}});
  w.student0("T");

  // S has no student0 row, unlike T; the run still succeeds and logs its report.
  ASSERT_TRUE(judging::JudgeCandidate("S", ""));
  EXPECT_EQ(w.row("S", "Q10").pnt, 5);  // type 10 is rescaled ...
  EXPECT_EQ(w.logComments().at(w.logComments().size() - 2),
            QStringLiteral("【S】评分报告\r\n客观题全0分：是\r\n操作题全0分：是\r\n"));  // ... and in neither sum

  ASSERT_TRUE(judging::JudgeCandidate("T", ""));
  EXPECT_EQ(w.row("T", "Q2").pnt, 10);  // types 2 and 4 are not rescaled
  EXPECT_EQ(w.row("T", "Q4").pnt, 10);
  // The objective line is gone because types 2 and 4 have points here, while nothing counts as
  // practical.
  EXPECT_EQ(w.logComments().at(w.logComments().size() - 2), QStringLiteral("【T】评分报告\r\n操作题全0分：是\r\n"));

  // Rescaled to two decimals with halves to even: .125 -> .12, .375 -> .38.
  w.exam("U", "E3", 0, "T3");
  w.question({"R1", 21, "", 8});
  w.question({"R2", 21, "", 8});
  // The component gives 1 out of 8, so the scores are 1 * 1 / 8 = 0.125 and 1 * 3 / 8 = 0.375.
  // Both are exact in binary, which makes them true halves at the third decimal.
  w.result("U", "E3", {"R1", nullptr, 1});
  w.result("U", "E3", {"R2", nullptr, 3});
  plan.set("R1", {{1, "评分完成"}});
  plan.set("R2", {{1, "评分完成"}});
  ASSERT_TRUE(judging::JudgeCandidate("U", ""));
  EXPECT_EQ(w.row("U", "R1").pnt, 0.12);
  EXPECT_EQ(w.row("U", "R2").pnt, 0.38);

  // No result rows at all: both lines, nothing judged, no acceptance pass.
  Workstation empty;
  // Constructing a second Workstation redirects judging to its own database and components, so w
  // takes no further part.
  empty.exam("S", "E1");
  ASSERT_TRUE(judging::JudgeCandidate("S", ""));
  EXPECT_EQ(empty.logComments(),
            QStringList({"voziviz 一评前：", "voziviz 一评后：", "voziviz 二评前：", "voziviz 二评后：",
                         "【S】评分报告\r\n客观题全0分：是\r\n操作题全0分：是\r\n", "voziviz 评分，评分完成"}));
  EXPECT_EQ(empty.components.created(), 0);
}

// Covers two failures of the database: a result table that refuses updates and a file that is
// gone. Both must end in the same box and a false return.
TEST(JudgeCandidate, AFailingUpdateTakesTheFailureExit) {
  Workstation w;
  w.exam("S", "E1");
  w.question({"A1", 1, "B", 2});
  w.result("S", "E1", {"A1", "B", 2});
  // The trigger blocks updates of result only. Inserts into log still work, which is why the
  // failure can be logged.
  w.open().execute("create trigger readonly before update on result begin select raise(abort, 'read-only'); end");

  EXPECT_FALSE(judging::JudgeCandidate("S", ""));
  EXPECT_EQ(w.ui.texts(), QStringList({kFailure}));
  EXPECT_TRUE(w.ui.boxes()[0].title.isEmpty());
  EXPECT_EQ(w.ui.events().last(), "waitclose");
  const auto logs = w.logs();
  // Snapshot, question, failure: the run stops in pass 1, without the snapshot after it and
  // without a review pass.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].comment, QStringLiteral("voziviz 评分，评分过程出错"));
  EXPECT_FALSE(logs[1].err.isEmpty());  // the question's row carries the failure

  Workstation missing;
  QFile::remove(missing.dbPath());
  EXPECT_FALSE(judging::JudgeCandidate("S", ""));
  EXPECT_EQ(missing.ui.texts(), QStringList({kFailure}));
}

// The candidate has two attempts and only E2, added last, may be judged. Judging is pointed at
// another database by its path, so scores and log rows must land there and not in the
// workstation's own.
TEST(JudgeCandidate, JudgesTheNewestAttemptOfACopy) {
  Workstation w;
  const QString copy = w.makeCopy("twice/question.mdb");
  {
    // The block closes this connection before judging opens the same file.
    auto db = platform::db::Connection::openFile(copy, fixtures::kPassword);
    for (const char* e : {"E1", "E2"}) {
      db.execute("insert into stu_exm (stu_no, exm_no) values ('S', ?)", {e});
      db.execute("insert into exam (exm_no, test_id) values (?, 'T1')", {e});
    }
    db.execute("insert into version_t (test_id, multipleType) values ('T1', 0)");
    for (const char* q : {"A1", "A2", "A3"}) {
      db.execute("insert into question (qst_no, qst_type, qst_asw, qst_pnt) values (?, 1, 'A', 1)", {q});
      // The answer 'a' matches the key 'A', and the score is the 4 exam points, not the question's
      // own 1 point.
      db.execute("insert into result (stu_no, exm_no, qst_no, rst_asw, exm_pnt) values ('S', 'E2', ?, 'a', 4)", {q});
    }
    db.execute("insert into result (stu_no, exm_no, qst_no, rst_asw, exm_pnt) values ('S', 'E1', 'A1', 'a', 4)");
  }
  ASSERT_TRUE(judging::JudgeCandidate("S", copy));
  auto db = platform::db::Connection::openFile(copy, fixtures::kPassword);
  EXPECT_EQ(db.scalar("select count(*) from result where exm_no = 'E2' and rst_pnt = 4").toInt(), 3);
  EXPECT_TRUE(db.scalar("select rst_pnt from result where exm_no = 'E1'").isNull());
  // The copy is made without a log table, yet it can be read here after the run.
  EXPECT_EQ(w.logComments(copy).last(), QStringLiteral("voziviz 评分，评分完成"));
  EXPECT_TRUE(w.logComments().isEmpty());
  EXPECT_TRUE(w.ui.events().contains(QStringLiteral("waittext:正在评分，请稍候...3")));
}

// Commits the database file has seen: the change counter in its header moves by one per commit.
uint32_t commitsOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(24)) return 0;
  const QByteArray b = f.read(4);
  return b.size() == 4
             ? uint32_t(uchar(b[0])) << 24 | uint32_t(uchar(b[1])) << 16 | uint32_t(uchar(b[2])) << 8 | uchar(b[3])
             : 0;
}

// A question's score and its log row reach the disk together: one commit a question and pass.
TEST(JudgeCandidate, OneCommitPerQuestionAndPass) {
  auto commitsJudging = [](int questions) {
    Workstation w;
    w.exam("S", "E1");
    for (int i = 0; i < questions; ++i) {
      const QByteArray q = "Q" + QByteArray::number(i);
      w.question({q.constData(), i % 2 ? 1 : 3, "AB", 2, 4});
      w.result("S", "E1", {q.constData(), "AB", 2});
    }
    const uint32_t before = commitsOf(w.dbPath());
    EXPECT_TRUE(judging::JudgeCandidate("S", ""));
    EXPECT_EQ(w.logs().size(), size_t(2 * questions + 6));  // review pass only: all scores agree
    return int(commitsOf(w.dbPath()) - before);
  };
  EXPECT_EQ(commitsJudging(12) - commitsJudging(2), 2 * 10);
}

TEST(RejudgeCandidatePass, KeepsTheBest) {
  struct Case {
    int pass;
    std::optional<double> p1, p2, p3;  // p2 or p3: what this pass judges
    std::optional<double> best;
    const char* bestText;
  };
  using std::nullopt;
  const Case cases[] = {
      {2, 7, 8, nullopt, 8, "a2"},
      {2, 8, 8, nullopt, 8, "a1"},
      {2, nullopt, 4, nullopt, 4, "a2"},
      {2, 4, nullopt, nullopt, 4, "a1"},  // a missing score never wins
      {2, nullopt, nullopt, nullopt, nullopt, "a1"},
      {3, 5, 7, 7, 7, "a2"},
      {3, 7, 5, 9, 9, "a3"},
      {3, 6, 6, 6, 6, "a1"},
      {3, 7, 9, 9, 9, "a2"},
      {3, 4, nullopt, nullopt, 4, "a1"},
      {3, nullopt, nullopt, 3, 3, "a3"},
      {3, 9, 3, nullopt, 9, "a1"},
  };
  // One candidate per case, each with an exam of its own.
  Workstation w;
  Plan plan(w);
  auto value = [](std::optional<double> v) { return v ? platform::db::Value(*v) : platform::db::Value(); };
  w.question({"A1", 21, "W1", 10});
  for (const Case& c : cases) {
    const QString n = QString::number(&c - cases), stu = "S" + n, exm = "E" + n;
    w.exam(stu, exm, 0, "T" + n);
    w.result(stu, exm, {"A1", nullptr, 10});
    auto db = w.open();
    db.execute(
        "update result set rst_pnt = null, rst_pnt1 = ?, rst_asw1 = 'a1', rst_pnt2 = ?, rst_asw2 = 'a2' "
        "where stu_no = ?",
        {value(c.p1), value(c.pass == 3 ? c.p2 : std::nullopt), stu});
  }
  for (const Case& c : cases) {
    const QString n = QString::number(&c - cases), stu = "S" + n, exm = "E" + n;
    SCOPED_TRACE(testing::Message() << "pass " << c.pass << " case " << n.toStdString());
    const auto own = c.pass == 2 ? c.p2 : c.p3;
    plan.set("A1", {{own, c.pass == 2 ? "a2" : "a3"}});
    judging::RejudgeCandidatePass(stu, exm, "", c.pass, "");
    const auto r = w.row(stu, "A1");
    EXPECT_EQ(r.pnt, c.best);
    EXPECT_EQ(r.asw, QString::fromUtf8(c.bestText));
    EXPECT_EQ(c.pass == 2 ? r.pnt2 : r.pnt3, own);
  }
}

TEST(JudgeCandidate, ComponentFailureInTheAcceptancePassEndsTheProgram) {
  Workstation w;
  Plan plan(w);
  w.exam("S", "E1");
  for (const char* q : {"A1", "A2", "A3"}) {
    w.question({q, 21, "W", 10});
    w.result("S", "E1", {q, nullptr, 10});
  }
  plan.set("A1", {{7, "ok"}});
  plan.set("A2", {{7, "ok"}, {7, "ok"}, {6, "ok"}});
  plan.set("A3", {{5, "ok"}, {6, "ok"}, {0, "throw"}});  // passes 1 and 2 disagree

  platform::ProgramEndTrap trap;
  EXPECT_THROW(judging::JudgeCandidate("S", ""), platform::ProgramEnded);
  EXPECT_EQ(trap.count(), 1);
  EXPECT_EQ(w.ui.texts(), QStringList({QStringLiteral(
                              "评分过程出错[A3]，请关闭所有答题窗口或重启电脑后重新登录、再次交卷\r\n部件评分失败")}));
  EXPECT_TRUE(w.ui.boxes()[0].title.isEmpty());
  const auto logs = w.logs();
  EXPECT_EQ(logs.back().qstNo, "A3");
  EXPECT_EQ(logs.back().err, QStringLiteral("部件评分失败"));
  EXPECT_TRUE(logs.back().comment.startsWith(QStringLiteral("voziviz 三次评分，试题：A3")));
  EXPECT_EQ(w.row("S", "A2").pnt, 6);  // written by the acceptance pass, not yet rescaled or compared
  for (const char* q : {"A1", "A2", "A3"}) EXPECT_EQ(w.row("S", q).pnt3, std::nullopt) << q;
}

// The first argument is the pass, 1 to 3; the second selects the moment, here 1 for before and 5
// for after. An exam without result rows still gets a log row, holding the heading alone.
TEST(LogJudgeSnapshot, TextOfTheExample) {
  Workstation w;
  w.exam("S", "E1");
  w.question({"A1", 1, "B", 2});
  w.question({"A2", 1, "C", 2});
  w.result("S", "E1", {"A1", "B", 2, ""});
  w.result("S", "E1", {"A2", "D", 2, "F1"});
  setPassColumns(w, "A1", "rst_pnt = 2", {});
  setPassColumns(w, "A2", "rst_pnt = 0", {});
  judging::LogJudgeSnapshot(2, 1, "S", "E1", "77", "");
  judging::LogJudgeSnapshot(4, 1, "S", "E1", "", "");  // no such pass: no row
  judging::LogJudgeSnapshot(3, 5, "S", "nothing", "", "");
  const auto logs = w.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].comment, QStringLiteral("voziviz 二评前：A1◢◣B◢◣B◢◣2◢◣2◢◣◆■◆A2◢◣C◢◣D◢◣2◢◣0◢◣F1◆■◆"));
  EXPECT_EQ(logs[0].testId, "77");
  EXPECT_EQ(logs[0].qstNo, "");
  EXPECT_EQ(logs[1].comment, QStringLiteral("voziviz 三评后："));
}

// No settings are stored and the dialog does nothing, so the question cannot be judged. The run
// still counts as a success.
TEST(JudgeCandidate, SqlServerQuestionWithBrokenSettingsIsSkippedAndKeepsItsScore) {
  Workstation w;
  Plan plan(w);
  modSetSqlJudge::SetDialogRunner([] {});
  w.exam("S", "E1");
  w.question({"A1", 41, "", 10});
  // With 20 exam points for a question worth 10, rescaling the stored 5 would make it 10. A
  // skipped question must not go through that step.
  w.result("S", "E1", {"A1", nullptr, 20});
  setPassColumns(w, "A1", "rst_pnt = 5", {});
  EXPECT_TRUE(judging::JudgeCandidate("S", ""));
  // The runner is process-wide and would otherwise reach later tests.
  modSetSqlJudge::SetDialogRunner(nullptr);
  EXPECT_EQ(w.row("S", "A1").pnt, 5);  // neither judged nor multiplied again
  ASSERT_EQ(w.ui.boxes().size(), 2);   // first and review pass
  for (const auto& box : w.ui.boxes()) {
    EXPECT_EQ(box.text, QStringLiteral("SQSLSERVER设置错误，无法评分!"));
    EXPECT_EQ(box.title, QStringLiteral("评分"));
    EXPECT_EQ(box.icon, platform::MsgIcon::Critical);
  }
  EXPECT_FALSE(w.components.calls().join('\n').contains("JudgeQst"));
  // The log row reports 0 although the result row keeps its 5.
  EXPECT_TRUE(w.logComments().contains(QStringLiteral("voziviz 评分，试题：A1,答案：,得分：0")));
}

// The TDS stand-in, taking the password pw; its server name.
QString startTdsPeer(QProcess& peer) {
  peer.setProgram("/usr/bin/python3");
  peer.setArguments({QStringLiteral(EW_SOURCE_DIR "/tests/peers/tds_peer.py"), "--password", "pw", "--mode", "login"});
  peer.start();
  // The peer prints its port once it listens; waiting for that line avoids connecting too early.
  // An empty return means it did not start within five seconds, and the callers stop there.
  if (!peer.waitForReadyRead(5000)) return {};
  return QStringLiteral("127.0.0.1,%1").arg(peer.readLine().trimmed().toInt());
}

// Call this before judging, which reads the file when it meets a SQL Server question.
void storeSqlSettings(const Workstation& w, const QString& server, const QByteArray& password) {
  testsupport::writeFile(w.app().path("SQLSERVERJUDGE.INI"),
                         "[SQLSERVER]\r\nSERVERNAME=" + server.toUtf8() + "\r\nSERVERPWD=" + password + "\r\n");
}

TEST(JudgeCandidate, SqlServerSettingsReachTheComponentBeforeJudging) {
  QProcess peer;
  const QString server = startTdsPeer(peer);
  ASSERT_FALSE(server.isEmpty());
  Workstation w;
  Plan plan(w);
  storeSqlSettings(w, server, "pw");
  w.exam("S", "E1");
  w.question({"A1", 41, "", 10});
  w.result("S", "E1", {"A1", nullptr, 10});
  plan.set("A1", {{10, "评分完成"}});
  // The result is held back until the peer has been stopped, because a failing ASSERT leaves the
  // test at once.
  const bool judged = judging::JudgeCandidate("S", "");
  peer.kill();
  peer.waitForFinished();
  ASSERT_TRUE(judged);
  const QStringList calls = w.components.calls().mid(0, 5);
  // The first three calls are the creation and the handshake, so the server data must come fourth,
  // right before JudgeQst. The user name sa is not in the stored file; judging supplies it.
  EXPECT_EQ(calls[3], "1 SetSqlServer_ServerInfo " + server + "|sa|pw");
  EXPECT_TRUE(calls[4].startsWith("1 JudgeQst ")) << calls[4].toStdString();
  EXPECT_TRUE(w.ui.boxes().isEmpty());
}

// A0 fails in pass 1, then A1 finds a login that does not work and opens the dialog, where saving
// succeeds and clears the current error. The run must still end as failed, so the failure of A0
// has to survive that clearing.
TEST(JudgeCandidate, SettingsSavedInTheDialogKeepAnEarlierFailure) {
  QProcess peer;
  const QString server = startTdsPeer(peer);
  ASSERT_FALSE(server.isEmpty());
  Workstation w;
  Plan plan(w);
  storeSqlSettings(w, server, "wrong");
  w.exam("S", "E1");
  w.question({"A0", 40, "", 10});
  w.question({"A1", 41, "", 10});
  w.result("S", "E1", {"A0", nullptr, 10});
  w.result("S", "E1", {"A1", nullptr, 10});
  plan.set("A0", {{std::nullopt, "throw"}, {5, "ok"}});  // the first pass fails on it, later passes do not
  plan.set("A1", {{10, "评分完成"}});
  // Runs inside JudgeCandidate, so the references it captures are still valid.
  modSetSqlJudge::SetDialogRunner([&] {
    modSetSqlJudge::SaveSettings(server, "pw");  // the dialog's OK: the save starts from a clear error
  });
  const bool judged = judging::JudgeCandidate("S", "");
  modSetSqlJudge::SetDialogRunner(nullptr);
  peer.kill();
  peer.waitForFinished();
  EXPECT_FALSE(judged);
  EXPECT_EQ(w.ui.texts(), QStringList({QStringLiteral("SQLSERVER评分环境信息已保存"), kFailure}));
  EXPECT_EQ(w.logComments().last(), QStringLiteral("voziviz 评分，评分过程出错"));
}

}  // namespace
