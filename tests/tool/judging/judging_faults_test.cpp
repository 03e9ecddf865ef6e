// Judging when things go wrong underneath it: the disk fills in the middle of a pass, a commit
// cannot take its lock, the question table holds values no exam should. Whatever happens, a
// question's score and its log row are there together or not at all, the run's answer says
// whether the pass failed, no transaction is left open, and the next run mends what was left.
#include "platform/current_error.h"
#include "platform/exit.h"
#include "tests/support/full_disk.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scoped_env.h"
#include "tests/tool/judging/judging_fixture.h"
#include "tool/judging/judging.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using judgingtest::Workstation;
using platform::db::Connection;
using platform::db::Value;

const QString kFailure = QStringLiteral("评分过程出错，请重新生成！");

// The first pass's log row of each question, by question number.
std::map<QString, judgingtest::LogRow> firstPassRows(const Workstation& w) {
  std::map<QString, judgingtest::LogRow> out;
  for (const auto& l : w.logs())
    if (l.comment.startsWith(QStringLiteral("voziviz 评分，试题：")) && !out.count(l.qstNo)) out[l.qstNo] = l;
  return out;
}

// Another connection to the file can write at once: nothing the run did holds the file.
void expectFileFree(const Workstation& w) {
  QElapsedTimer t;
  t.start();
  auto db = w.open();
  EXPECT_NO_THROW(db.execute("begin immediate"));
  EXPECT_NO_THROW(db.execute("rollback"));
  EXPECT_LT(t.elapsed(), 2000);
}

TEST(FullDiskInside, JudgingKeepsEachScoreWithItsLogRowAndTheNextRunMendsIt) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  testsupport::ScopedEnv tmp("TMPDIR", QFile::encodeName(disk));
  // Long answers: each log row takes a few kilobytes, so the disk fills question by question;
  // with each room left it runs out at another place (journal, database file, a new page).
  const QByteArray answer(3000, 'A');
  const int questions = 150;
  int splitMidPass = 0;
  for (const int64_t leave : {40 * 1024, 100 * 1024, 180 * 1024, 260 * 1024, 333 * 1024}) {
    SCOPED_TRACE(leave);
    Workstation w;
    w.components.fallback.challenges = {123456};
    w.components.onJudge = [](const testsupport::JudgeCall&, testsupport::ComponentScript& s) {
      s.writePoints = 10;
      s.writeText = "评分完成";
    };
    w.exam("S", "E1");
    for (int i = 0; i < questions; ++i) {
      const QByteArray q = "Q" + QByteArray::number(1000 + i);
      const bool operation = i % 10 == 9;
      w.question({q.constData(), operation ? 21 : 1, operation ? "" : answer.constData(), 10});
      w.result("S", "E1", {q.constData(), operation ? nullptr : answer.constData(), 2});
    }
    testsupport::fillUpTo(disk, leave);

    EXPECT_FALSE(judging::JudgeCandidate("S", ""));
    EXPECT_EQ(w.ui.texts(), QStringList({kFailure}));
    const auto logged = firstPassRows(w);
    int withScore = 0, without = 0;
    for (int i = 0; i < questions; ++i) {
      if (i % 10 == 9) continue;  // the component writes its own score, apart from the log row
      const QString q = "Q" + QString::number(1000 + i);
      const auto r = w.row("S", q);
      const bool scored = r.pnt == 2 && r.judged == -1;
      EXPECT_EQ(scored, logged.count(q) == 1) << q.toStdString();
      EXPECT_TRUE(scored || (!r.pnt && r.judged == 0)) << q.toStdString();
      (scored ? withScore : without)++;
    }
    EXPECT_GT(without, 0);
    if (withScore > 0) ++splitMidPass;
    expectFileFree(w);

    QFile::remove(disk + "/filler");
    w.ui.clear();
    EXPECT_TRUE(judging::JudgeCandidate("S", "")) << w.ui.texts().join('|').toStdString();
    for (int i = 0; i < questions; ++i) {
      const QString q = "Q" + QString::number(1000 + i);
      EXPECT_EQ(w.row("S", q).pnt, 2) << q.toStdString();  // the operation questions' 10 of 10 scaled too
    }
    expectFileFree(w);
  }
  EXPECT_GE(splitMidPass, 3);
}

// The disk fills while the review pass runs: the program ends naming the question, and the
// next run, with room again, judges every pass to its end.
TEST(FullDiskInside, ReviewPassThatRunsOutOfRoomIsMendedByTheNextRun) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  testsupport::ScopedEnv tmp("TMPDIR", QFile::encodeName(disk));
  const QByteArray answer(3000, 'A');
  Workstation w;
  w.components.fallback.challenges = {123456};
  int calls = 0;
  w.components.onJudge = [&](const testsupport::JudgeCall&, testsupport::ComponentScript& s) {
    s.writePoints = 10;
    s.writeText = "评分完成";
    if (++calls == 8) testsupport::fillUpTo(disk, 0);  // the review pass's second operation question
  };
  w.exam("S", "E1");
  for (int i = 0; i < 60; ++i) {
    const QByteArray q = "Q" + QByteArray::number(1000 + i);
    const bool operation = i % 10 == 9;
    w.question({q.constData(), operation ? 21 : 1, operation ? "" : answer.constData(), 10});
    w.result("S", "E1", {q.constData(), operation ? nullptr : answer.constData(), 2});
  }
  {
    platform::ProgramEndTrap trap;
    EXPECT_THROW(judging::JudgeCandidate("S", ""), platform::ProgramEnded);
    EXPECT_EQ(trap.count(), 1);
  }
  ASSERT_EQ(w.ui.texts().size(), 1);
  EXPECT_TRUE(w.ui.texts()[0].startsWith(QStringLiteral("评分过程出错[Q1019]"))) << w.ui.texts()[0].toStdString();
  for (const char* q : {"Q1000", "Q1059"}) EXPECT_EQ(w.row("S", q).pnt2, std::nullopt) << q;
  expectFileFree(w);

  QFile::remove(disk + "/filler");
  w.ui.clear();
  EXPECT_TRUE(judging::JudgeCandidate("S", "")) << w.ui.texts().join('|').toStdString();
  for (int i = 0; i < 60; ++i) {
    const auto r = w.row("S", "Q" + QString::number(1000 + i));
    EXPECT_EQ(r.pnt, 2);
    EXPECT_EQ(r.pnt1, 2);
    EXPECT_EQ(r.pnt2, 2);
  }
  EXPECT_TRUE(w.ui.texts().isEmpty());
  expectFileFree(w);
}

// Another program reads the file while questions are written: each commit waits for its lock,
// fails and is taken back whole; the transaction does not stay open, so the component's write of
// the question after it goes through on its own connection.
TEST(JudgingFaults, ACommitThatCannotTakeItsLockTakesThePairBack) {
  Workstation w;
  w.components.fallback.challenges = {123456};
  std::optional<Connection> reader;
  w.components.onJudge = [&](const testsupport::JudgeCall& call, testsupport::ComponentScript& s) {
    s.writePoints = 10;
    s.writeText = "评分完成";
    if (call.qstNo != "A1" || reader) {
      reader.reset();
      return;
    }
    judgingtest::WriteResultRow(call, 10, "评分完成");
    s.writePoints.reset();
    reader.emplace(w.open());
    reader->execute("begin");
    reader->query("select count(*) from result");  // holds the file for reading from here on
  };
  w.exam("S", "E1");
  w.question({"A1", 21, "", 10});
  w.question({"B2", 1, "B", 2});
  w.question({"C3", 21, "", 10});
  w.result("S", "E1", {"A1", nullptr, 5});
  w.result("S", "E1", {"B2", "b", 2});
  w.result("S", "E1", {"C3", nullptr, 5});

  EXPECT_FALSE(judging::JudgeCandidate("S", ""));
  EXPECT_EQ(w.ui.texts(), QStringList({kFailure}));
  const auto logged = firstPassRows(w);
  EXPECT_EQ(logged.count("A1"), 0u);
  EXPECT_EQ(logged.count("B2"), 0u);
  EXPECT_EQ(w.row("S", "B2").pnt, std::nullopt);
  EXPECT_EQ(w.row("S", "B2").judged, 0);
  EXPECT_EQ(w.row("S", "C3").pnt, 10);
  ASSERT_EQ(logged.count("C3"), 1u);
  EXPECT_FALSE(logged.at("C3").err.isEmpty());  // the failure of the questions before stays current
  expectFileFree(w);
}

// Points no Single holds: the exam points of a question, or a component's score rescaled by a
// question's tiny own points. The conversion fails as the original's does; no score becomes
// an infinity that the hand-in report would carry.
TEST(JudgingFaults, PointsBeyondASingleAreAFailureNotAnInfiniteScore) {
  auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  {
    Workstation w;
    w.exam("S", "E1");
    w.question({"A1", 1, "K", 10});
    w.result("S", "E1", {"A1", "K", 1e40});
    EXPECT_FALSE(judging::JudgeCandidate("S", ""));
    EXPECT_EQ(w.ui.texts(), QStringList({kFailure}));
    const auto r = w.row("S", "A1");
    EXPECT_TRUE(finite(r.pnt)) << *r.pnt;
    const auto logged = firstPassRows(w);
    ASSERT_EQ(logged.count("A1"), 1u);
    EXPECT_EQ(logged.at("A1").comment, QStringLiteral("voziviz 评分，试题：A1,答案：K,得分：0"));
    EXPECT_EQ(logged.at("A1").err, "Overflow");
  }
  {
    Workstation w;
    w.components.fallback.challenges = {123456};
    w.components.onJudge = [](const testsupport::JudgeCall&, testsupport::ComponentScript& s) {
      s.writePoints = 4;
      s.writeText = "评分完成";
    };
    w.exam("S", "E1");
    w.question({"A1", 21, "", 1e-30});
    w.result("S", "E1", {"A1", nullptr, 1e30});
    EXPECT_TRUE(judging::JudgeCandidate("S", ""));  // a failure after the first pass's questions
    const auto r = w.row("S", "A1");
    for (const auto& v : {r.pnt, r.pnt1, r.pnt2, r.pnt3}) EXPECT_TRUE(finite(v)) << *v;
    EXPECT_EQ(r.pnt, 4);  // the rescaling is taken back whole
    bool afterFirstPass = false;
    for (const auto& l : w.logs())
      if (l.comment.startsWith(QStringLiteral("voziviz 一评后："))) afterFirstPass = l.err == "Overflow";
    EXPECT_TRUE(afterFirstPass);
    expectFileFree(w);
  }
}

TEST(FullDisk, Judging) { testsupport::runInnerTestsOnSmallTmpfs("FullDiskInside.*"); }

}  // namespace
