#include "platform/clock.h"
#include "platform/current_error.h"
#include "tests/tool/judging/judging_fixture.h"
#include "tool/judging/judging.h"

#include <gtest/gtest.h>

namespace {

using judgingtest::Workstation;
using testsupport::ComponentScript;

// A script that writes the given points and a fixed text; the challenge is nonzero unless the
// caller passes its own list.
ComponentScript writes(double points, std::vector<int32_t> challenges = {123456}) {
  ComponentScript s;
  s.challenges = std::move(challenges);
  s.writePoints = points;
  s.writeText = "评分完成";
  return s;
}

TEST(JudgeCandidateByTemplate, ScoresRescalesAndSurvivesHandshakeFailures) {
  Workstation w(Workstation::Layout::Platform);
  platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
  w.exam("S", "E2");
  w.exam("S", "E1");  // the newest attempt: the one judged
  w.question({"A1", 1, "ABD", 1});
  w.question({"A2", 5, "X", 3});
  w.question({"A3", 3, "ABD", 4, 4});
  w.question({"A4", 21, "W4", 10});
  w.question({"A5", 21, "W5", 10});
  w.question({"A6", 6, "a//b", 2});
  w.templateRow("E1", 1, 2);
  w.templateRow("E1", 3, 4);
  w.templateRow("E1", 6, 6);
  w.result("S", "E1", {"A1", "abd", 1.5});
  w.result("S", "E1", {"A2", "x", 6});
  w.result("S", "E1", {"A3", "AD", 8});
  w.result("S", "E1", {"A4", nullptr, 5});
  w.result("S", "E1", {"A5", nullptr, 5});
  w.result("S", "E1", {"A6", "a//c", 3});
  w.result("S", "E2", {"A2", "x", 6});
  ComponentScript failsToCreate;
  failsToCreate.createFails = true;
  w.components.add(writes(99, {0}));  // challenge 0: released unused
  w.components.add(writes(10));       // A4
  w.components.add(failsToCreate);    // A5's first creation fails
  w.components.add(writes(4));        // A5
  platform::err().set(7, "left from before");

  EXPECT_TRUE(judging::JudgeCandidateByTemplate("S"));
  platform::setFixedNow(std::nullopt);
  struct Expected {
    const char* qstNo;
    double points;
  };
  // template points (or the question's), then rst_pnt * exm_pnt / qst_pnt for every row
  const Expected expected[] = {{"A1", 3}, {"A2", 6}, {"A3", 4}, {"A4", 5}, {"A5", 2}, {"A6", 4.5}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.qstNo);
    const auto r = w.row("S", e.qstNo);
    EXPECT_EQ(r.pnt, e.points);
    EXPECT_EQ(r.judged, 1);
  }
  auto db = w.open();
  EXPECT_EQ(db.scalar("select jdg_date from exam where exm_no = 'E1'").toText(), "2024/03/01");
  EXPECT_TRUE(db.scalar("select rst_pnt from result where exm_no = 'E2'").isNull());
  EXPECT_TRUE(w.ui.boxes().isEmpty());
  EXPECT_FALSE(w.components.calls().join('\n').contains("GetResult"));
  EXPECT_TRUE(w.ui.events().contains(QStringLiteral("waittext:正在评分，请稍候...6")));
  EXPECT_EQ(w.ui.events().last(), "waitclose");
}

// A1 is a fill-in question and no template row exists for its type, which makes the run fail; A2
// comes after it and is still scored.
TEST(JudgeCandidateByTemplate, FillInWithoutTemplateFailsAfterJudgingTheRest) {
  Workstation w(Workstation::Layout::Platform);
  w.exam("S", "E1");
  w.question({"A1", 6, "a", 2});
  w.question({"A2", 1, "B", 3});
  w.result("S", "E1", {"A1", "a", 2});
  w.result("S", "E1", {"A2", "B", 6});
  EXPECT_FALSE(judging::JudgeCandidateByTemplate("S"));
  EXPECT_EQ(w.ui.texts(), QStringList({QStringLiteral("评分过程出错，请重新生成！")}));
  EXPECT_EQ(w.ui.events().last(), "waitclose");
  const auto a2 = w.row("S", "A2");
  EXPECT_EQ(a2.pnt, 3);  // judged with the question's points, not rescaled
  EXPECT_EQ(a2.judged, -1);
  // The date is written only by a run that succeeds; rescaling would have turned A2's 3 into 3 * 6
  // / 3 = 6.
  EXPECT_TRUE(w.open().scalar("select jdg_date from exam").isNull());
}

}  // namespace
