#include "common/component_registry.h"
#include "common/settings.h"
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "tests/support/raised.h"
#include "tests/tool/judging/judging_fixture.h"
#include "tool/judging/judge_component.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using judgingtest::Workstation;
namespace component = platform::component;

const QString kLibrary = QStringLiteral(EW_STAGE_DIR "/voderav.dll");
// The same stand-in of another build: its database state's identifier is another.
const QString kOtherBuild = QStringLiteral(EW_STAGE_DIR "/other-build/voderav.dll");

using testsupport::raisedNumber;

TEST(ComponentRegistry, RegisterCreateAndRefuse) {
  testsupport::TempApp app;
  const QString folder = app.path("system32/components");
  component::registerServer(kLibrary, folder);
  EXPECT_EQ(component::readEntry(folder, "voderav.judge"), QFileInfo(kLibrary).absoluteFilePath());
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"voderav.judge"}));  // nothing left of the write

  auto judge = component::create(folder, "voderav.judge");
  const int32_t challenge = judge->getProperty();
  EXPECT_GE(challenge, 100000);
  EXPECT_NE(raisedNumber([&] { judge->setProperty(challenge); }), 0);  // a wrong answer
  // The right answer goes to a fresh object with its own challenge, so the refused attempt on the
  // first one has no part in the outcome.
  auto second = component::create(folder, "voderav.judge");
  EXPECT_EQ(raisedNumber([&] { second->setProperty(Module1::ComputeJudgeHandshakeAnswer(second->getProperty())); }), 0);

  // Error 429 stands for both a name without an entry and an entry whose library file does not
  // exist.
  EXPECT_EQ(raisedNumber([&] { component::create(folder, "voderav.other"); }), 429);
  component::writeEntry(folder, "broken.judge", app.path("missing.dll"));
  EXPECT_EQ(raisedNumber([&] { component::create(folder, "broken.judge"); }), 429);
  testsupport::writeFile(app.path("plain.dll"), "not a library");
  EXPECT_NE(raisedNumber([&] { component::registerServer(app.path("plain.dll"), folder); }), 0);
  // The name becomes a file name, so one with path parts must be refused or the entry would land
  // outside the folder.
  EXPECT_NE(raisedNumber([&] { component::writeEntry(folder, "../escape", kLibrary); }), 0);
}

TEST(StandInComponent, JudgesACandidateEndToEnd) {
  Workstation w;
  judging::SetComponentCreator(nullptr);  // the real component, by name from the registry
  common::Settings::setValue("SystemFolder", w.app().path("system32"));
  component::registerServer(kLibrary, common::componentRegistryFolder());

  w.exam("S", "E1");
  w.question({"A1", 22, "W1\\a.docx", 10});
  w.question({"A2", 23, "S1\\b.xlsx", 10});
  w.question({"A3", 21, "W3", 10});
  w.question({"A4", 1, "C", 5});
  for (const char* q : {"A1", "A2", "A3"}) w.result("S", "E1", {q, nullptr, 20});
  w.result("S", "E1", {"A4", "c", 5});
  w.answerFile("w1/deeper/A.DOCX", "content");                         // other letter case, below the folder
  QDir().mkpath(platform::joinPath(Module1::GetCzktRoot("0"), "W3"));  // there, but empty

  ASSERT_TRUE(judging::JudgeCandidate("S", ""));
  const auto a1 = w.row("S", "A1"), a2 = w.row("S", "A2"), a3 = w.row("S", "A3");
  EXPECT_EQ(a1.pnt, 20);
  EXPECT_EQ(a1.asw, QStringLiteral("评分完成"));
  EXPECT_EQ(a2.pnt, 0);
  EXPECT_TRUE(a2.asw.contains(QStringLiteral("无法打开")));
  EXPECT_EQ(a3.pnt, 0);
  EXPECT_EQ(w.row("S", "A4").pnt, 5);
  const QStringList logs = w.logComments();
  EXPECT_TRUE(logs.contains(QStringLiteral("voziviz 评分，试题：A1,答案：评分完成,得分：10")));
  EXPECT_EQ(logs[logs.size() - 2], QStringLiteral("【S】评分报告\r\n丢失操作题文件夹：是\r\n评分过程报错2个：A2,A3"));
  EXPECT_EQ(logs.filter("voziviz 三评后：").size(), 1);
  EXPECT_TRUE(w.ui.boxes().isEmpty());
}

// The stand-in `library` registered, question A1 with its answer, and a handle of the question
// database waiting for the next open; the connection text of that database.
QString oneQuestionAndAWaitingHandle(Workstation& w, const QString& library) {
  common::Settings::setValue("SystemFolder", w.app().path("system32"));
  component::registerServer(library, common::componentRegistryFolder());
  w.exam("S", "E1");
  w.question({"A1", 22, "W1\\a.docx", 10});
  w.result("S", "E1", {"A1", nullptr, 20});
  w.answerFile("W1/a.docx", "content");
  const QString connection = Module1::GetItemQuestionDbConnStr("");
  platform::db::Connection::open(connection).close();  // a handle waits for the next open
  return connection;
}

// Loaded into the program, the component opens on the program's parked handles, and what it writes
// counts as the program's own: the program's next open needs no look at the file.
TEST(StandInComponent, SharesTheProgramsDatabaseState) {
  Workstation w;
  const QString connection = oneQuestionAndAWaitingHandle(w, kLibrary);
  auto judge = component::create(common::componentRegistryFolder(), "voderav.judge");
  const uint64_t checks = platform::db::changedHandleCount();
  judge->JudgeQst(connection, Module1::GetCzktRoot("0"), "S", "A1", true, true, "E1");
  EXPECT_EQ(judge->GetResultStr(), QStringLiteral("评分完成"));
  EXPECT_EQ(platform::db::Connection::open(connection)
                .scalar("select rst_asw from result where stu_no = 'S' and qst_no = 'A1'")
                .toText(),
            QStringLiteral("评分完成"));
  EXPECT_EQ(platform::db::changedHandleCount(), checks);
}

// A stand-in of another build, as an upgraded application folder may keep, never adopts the
// program's database state: it judges on a state of its own, and its write is another program's
// to the program, whose next open checks the file.
TEST(StandInComponent, AnotherBuildKeepsAStateOfItsOwn) {
  Workstation w;
  w.question({"A2", 22, "W2\\b.docx", 10});  // no answer
  w.result("S", "E1", {"A2", nullptr, 20});
  const QString connection = oneQuestionAndAWaitingHandle(w, kOtherBuild);
  auto judge = component::create(common::componentRegistryFolder(), "voderav.judge");
  const uint64_t checks = platform::db::changedHandleCount();
  judge->JudgeQst(connection, Module1::GetCzktRoot("0"), "S", "A1", true, true, "E1");
  EXPECT_EQ(judge->GetResultStr(), QStringLiteral("评分完成"));
  EXPECT_EQ(judge->GetResultPoint(), 10);
  judge->JudgeQst(connection, Module1::GetCzktRoot("0"), "S", "A2", true, true, "E1");
  EXPECT_TRUE(judge->GetResultStr().contains(QStringLiteral("无法打开")));
  const auto a1 = w.row("S", "A1"), a2 = w.row("S", "A2");
  EXPECT_EQ(a1.asw, QStringLiteral("评分完成"));
  EXPECT_EQ(a1.pnt, 10);
  EXPECT_TRUE(a2.asw.contains(QStringLiteral("无法打开")));
  EXPECT_EQ(a2.pnt, 0);
  EXPECT_GT(platform::db::changedHandleCount(), checks);
}

}  // namespace
