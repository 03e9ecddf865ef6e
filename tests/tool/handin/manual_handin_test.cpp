#include "tool/handin/manual_handin.h"
#include "common/settings.h"
#include "handin_test_support.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "tests/support/samba_peer.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tool/codes/cencrypt.h"
#include "tool/handin/handin_file.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using common::schema::Layout;
using fixtures::Rows;
using platform::MsgResult;
using platform::db::Connection;
using testsupport::PeerReply;

namespace {

const QString kLookup = handintest::kLookupPage;
// Each layout reports its result to a page of its own; a reply queued for the other page would not
// be used.
const QString kItemReport = QStringLiteral("/InteractData/XmlResultByHard.aspx");
const QString kPlatformReport = QStringLiteral("/InteractData/Xmlresult2.aspx");

using handintest::lookupReply;

class ManualHandIn : public ::testing::Test {
protected:
  // The hand-in database has the exam start at 09:00:30 on the same day, so this time fixes both
  // the recorded end and the 105 minutes that were used.
  void SetUp() override { platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(10, 45, 10))); }
  // The fixed time is not a member of the fixture and would otherwise stay in force for later
  // tests.
  void TearDown() override { platform::setFixedNow(std::nullopt); }

  // An application folder of the layout with a live database, and a hand-in file 512-17.dat made
  // by the writer from a candidate database of the hand-in's own, with more rows and changes.
  void prepare(Layout layout, const std::vector<Rows>& handInRows = {}, const QStringList& handInChanges = {}) {
    platformLayout = layout == Layout::Platform;
    app.write("client.ini", ("[initInfo]\r\nserver=" + web.url("") + "\r\nproid=P7\r\nunitno=U3\r\n").toUtf8());
    const QString live = platformLayout ? app.path("redu/test1/question.mdb") : app.path("DAVU/test2/question.mdb");
    QFile::remove(live);
    fixtures::makeDatabase(live, fixtures::Database::Question, layout,
                           {{"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"512", "16", "2024/02/01 10:00:00"}}},
                            {"result",
                             {"stu_no", "exm_no", "qst_no", "rst_pnt", "rst_upload", "rst_judged"},
                             {{"512", "17", "Q1", 40, 0, 0}, {"777", "17", "Q1", 1, 0, 0}}}});
    if (!platformLayout) modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));  // done at login
    const QString work = app.mkdir("build-handin");
    const QString handInDb = work + "/question.mdb";
    QFile::remove(handInDb);
    fixtures::makeDatabase(handInDb, fixtures::Database::Question, layout,
                           {{"stu_exm", {"stu_no", "exm_no"}, {{"512", "17"}}},
                            {"student0",
                             {"stu_no", "stu_name", "exam_starttime", "test_id", "stu_sex"},
                             {{"512", "张三", "2024/03/01 09:00:30", "42", "男"}}},
                            {"exam", {"exm_no", "exm_name", "exm_type", "test_id"}, {{"17", "期末", 1, "42"}}},
                            {"question",
                             {"qst_no", "exm_no", "test_id", "qst_type", "qst_pnt"},
                             {{"Q1", "17", "42", 1, 50}, {"Q2", "17", "42", 11, 50}}},
                            {"result",
                             {"stu_no", "exm_no", "qst_no", "rst_pnt", "rst_asw"},
                             {{"512", "17", "Q1", 40, "A"}, {"512", "17", "Q2", 45.1, "评分完成"}}},
                            {"version_t", {"test_id", "test_time"}, {{"42", 90}}}});
    for (const Rows& rows : handInRows) app.add(handInDb, rows);
    for (const QString& sql : handInChanges) app.open(handInDb).execute(sql);
    testsupport::writeFile(work + "/512_17/W1/report.docx", QByteArray(4000, 'r'));
    handin::PackHandInFile(app.path("rar.exe"), work, "512", "17");
    file = app.path("hand-ins/512-17.dat");
    QDir().mkpath(app.path("hand-ins"));
    ASSERT_TRUE(QFile::rename(work + "/512-17.dat", file));
    if (platformLayout) app.mkdir("redu");
  }
  Connection live() {
    return Connection::open(platformLayout ? Module1::GetQuestionDbConnStr("") : Module1::GetItemQuestionDbConnStr(""));
  }
  QStringList logComments() {
    QStringList out;
    auto rs = live().query("select log_cmt from log order by rowid");
    for (int r = 0; r < rs.rowCount(); ++r) out << rs.value(r, 0).toText();
    return out;
  }
  void run() { handin::HandInCandidateFile(state, file); }

  fixtures::App app{handintest::bareFolder()};
  testsupport::ScriptedUi ui;
  testsupport::WebPeer web;
  handin::WindowState state;
  QString file;
  bool platformLayout = false;
};

}  // namespace

// The names fail for different reasons: an empty candidate number, no "-" at all, and a candidate
// number of "..", which would be unsafe as part of a path. The check comes before the scratch
// folder is made, so tmp does not exist afterwards.
TEST_F(ManualHandIn, RefusedNamesTouchNothing) {
  prepare(Layout::Item);
  for (const char* name : {"-88.dat", "move517.dat", "..-17.dat"}) {
    ui.clear();
    handin::HandInCandidateFile(state, app.path(QString("hand-ins/") + name));
    EXPECT_EQ(ui.texts(), QStringList{QStringLiteral("选择的考生手动交卷文件不正确,请重新选择！")}) << name;
    EXPECT_TRUE(ui.boxes()[0].title.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(app.path("tmp")));
  }
  EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(ManualHandIn, MissingArchiverGivesTwoMessagesAndAnEmptyScratchFolder) {
  prepare(Layout::Item);
  testsupport::writeFile(app.path("tmp/old.txt"), "old");
  QFile::remove(app.path("rar.exe"));
  run();
  EXPECT_EQ(ui.texts(), QStringList({QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"),
                                     QStringLiteral("手动交卷失败，请重新交卷。")}));
  EXPECT_TRUE(QFileInfo(app.path("tmp")).isDir());
  EXPECT_TRUE(QDir(app.path("tmp")).isEmpty());
}

// A file deleted between the pick and the OK: told as missing, and no archiver runs.
TEST_F(ManualHandIn, FileGoneBeforeTheOkStartsNoArchiver) {
  prepare(Layout::Item);
  fixtures::installRecordingArchiver(app, "rar.exe", app.path("archiver.log"));
  QFile::remove(file);
  run();
  EXPECT_EQ(ui.texts(),
            QStringList({QStringLiteral("交卷文件不存在：") + file, QStringLiteral("手动交卷失败，请重新交卷。")}));
  EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
  EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  EXPECT_FALSE(QFileInfo::exists(app.path("archiver.log")));
  EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(ManualHandIn, ItemLayoutOverHttpEndToEnd) {
  prepare(Layout::Item);
  web.queue(kLookup, PeerReply(200, {}, lookupReply(web.url("/up/"))));
  web.queue("/up/recfile.ashx", PeerReply(200, {}, "yes"));
  web.queue(kItemReport, PeerReply(200, {}, "<root><error></error></root>"));
  run();
  EXPECT_EQ(ui.texts(),
            QStringList({QStringLiteral("真的要对考生[512]进行手动交卷吗?"), QStringLiteral("手动交卷成功！")}));
  EXPECT_EQ(ui.boxes().last().icon, platform::MsgIcon::Information);
  const auto reqs = web.requests();
  ASSERT_EQ(reqs.size(), 3);
  EXPECT_TRUE(reqs[1].body.contains(testsupport::readFile(file)));
  EXPECT_TRUE(reqs[2].body.contains("<stuno>512</stuno>") || reqs[2].body.contains("512"));

  auto db = live();
  // The earlier exam keeps its end time; the new attempt is recorded with a negative time left.
  EXPECT_EQ(db.scalar("select exm_endtime from stu_exm where exm_no = '16'").toText(), "2024/02/01 10:00:00");
  auto exam = db.query("select exm_type, exm_leftminutes, exm_starttime, exm_endtime from stu_exm where exm_no = '17'");
  ASSERT_EQ(exam.rowCount(), 1);
  EXPECT_EQ(exam.value(0, "exm_leftminutes").toInt(), 90 - 105);
  EXPECT_EQ(exam.value(0, "exm_starttime").toText(), "2024/03/01 09:00:30");
  EXPECT_EQ(exam.value(0, "exm_endtime").toText(), "2024/03/01 10:45:10");
  auto student =
      db.query("select stu_name, stu_pnt, pnt_key, exam_endtime, test_id from student0 where stu_no = '512'");
  ASSERT_EQ(student.rowCount(), 1);
  EXPECT_EQ(student.value(0, "stu_name").toText(), QStringLiteral("张三"));
  EXPECT_NEAR(student.value(0, "stu_pnt").toDouble(), 85.1, 1e-5);
  CEncrypt codes;
  EXPECT_EQ(student.value(0, "pnt_key").toText(), codes.GetResponseCode("85.0999984741211NHOQ512", "42512"));
  EXPECT_EQ(
      db.scalar("select count(*) from result where stu_no = '512' and rst_upload = -1 and rst_judged = -1").toInt(), 1);
  EXPECT_EQ(db.scalar("select count(*) from result where stu_no = '777' and rst_upload = 0").toInt(), 1);
  EXPECT_EQ(logComments(), QStringList{QStringLiteral("voziviz 手动交卷成功")});
  EXPECT_EQ(db.scalar("select exm_no from log").toText(), "17");
}

// A file that did not unpack cleanly, or a password the settings may not give, is handed in
// nowhere: nothing is sent and the workstation's database stays as it was.
TEST_F(ManualHandIn, UnpackingFailuresSendNothing) {
  struct Case {
    const char* what;
    bool damage;
    bool settingsReadable;
  };
  const Case cases[] = {{"answer entry fails its checksum", true, false}, {"settings readable by others", false, true}};
  for (const Case& c : cases) {
    QFile::remove(app.path("hand-ins/512-17.dat"));
    prepare(Layout::Item);
    ui.clear();
    if (c.damage) {
      ASSERT_TRUE(handintest::damageEntry(file, "512_17/W1/report.docx"));
    }
    QString first = QStringLiteral("交卷文件解压失败！");
    if (c.settingsReadable) {
      QFile::setPermissions(common::Settings::filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
      try {
        common::Settings::archivePassword();
      } catch (const platform::RunError& e) {
        first = e.description();
      }
    }
    run();
    EXPECT_EQ(ui.texts(), QStringList({first, QStringLiteral("手动交卷失败，请重新交卷。")})) << c.what;
    EXPECT_TRUE(web.requests().isEmpty()) << c.what;
    QFile::setPermissions(common::Settings::filePath(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(live().scalar("select count(*) from result where rst_upload = -1").toInt(), 0) << c.what;
  }
}

// The upload, the report and the record take one attempt: the newest unfinished one, else the
// newest.
TEST_F(ManualHandIn, OneAttemptForTheReportAndTheRecord) {
  struct Case {
    const char* what;
    std::vector<Rows> rows;
    QStringList changes;
    const char* exmNo;
    double points;
  };
  const Case cases[] = {
      {"two open attempts",
       {{"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"512", "18", ""}}},
        {"result", {"stu_no", "exm_no", "qst_no", "rst_pnt"}, {{"512", "18", "Q1", 7}}}},
       {},
       "18",
       7},
      {"every attempt finished",
       {},
       {"update stu_exm set exm_endtime = '2024/03/01 10:30:00'",
        "update student0 set exam_endtime = '2024/03/01 10:30:00'"},
       "17",
       85.1},
  };
  for (const Case& c : cases) {
    QFile::remove(app.path("hand-ins/512-17.dat"));
    prepare(Layout::Item, c.rows, c.changes);
    ui.clear();
    const qsizetype before = web.requests().size();
    web.queue(kLookup, PeerReply(200, {}, lookupReply(web.url("/up"))));
    web.queue("/up/recfile.ashx", PeerReply(200, {}, "yes"));
    web.queue(kItemReport, PeerReply(200, {}, "<root><error></error></root>"));
    run();
    EXPECT_EQ(ui.texts(),
              QStringList({QStringLiteral("真的要对考生[512]进行手动交卷吗?"), QStringLiteral("手动交卷成功！")}))
        << c.what;
    const auto reqs = web.requests().mid(before);
    ASSERT_EQ(reqs.size(), 3) << c.what;
    EXPECT_TRUE(reqs[0].body.contains("<testid>42</testid>")) << c.what;
    EXPECT_TRUE(reqs[2].body.contains(QByteArray("<exm_no>") + c.exmNo + "</exm_no>")) << c.what;
    auto db = live();
    EXPECT_EQ(db.scalar("select exm_no from log").toText(), c.exmNo) << c.what;
    EXPECT_EQ(db.scalar("select count(*) from stu_exm where exm_no = ?", {c.exmNo}).toInt(), 1) << c.what;
    EXPECT_NEAR(db.scalar("select stu_pnt from student0 where stu_no = '512'").toDouble(), c.points, 1e-5) << c.what;
  }
}

// The question comes after the upload. No therefore withholds the report and the local record, but
// the file already lies on the server.
TEST_F(ManualHandIn, NoAtTheConfirmationLeavesTheFileOnTheServer) {
  prepare(Layout::Item);
  web.queue(kLookup, PeerReply(200, {}, lookupReply(web.url("/up"))));
  web.queue("/up/recfile.ashx", PeerReply(200, {}, "yes"));
  ui.answer(MsgResult::No);
  run();
  EXPECT_EQ(ui.texts().last(), QStringLiteral("手动交卷失败！错误:NoUp"));
  EXPECT_EQ(ui.boxes().last().title, QStringLiteral("手动交卷"));
  EXPECT_EQ(web.requests().size(), 2);  // looked up and uploaded, no report
  EXPECT_EQ(logComments(), QStringList{QStringLiteral("voziviz 手动交卷失败，成绩上传失败，错误：NoUp")});
  EXPECT_EQ(live().scalar("select count(*) from student0").toInt(), 0);
  // The live database starts without exam 17, so null here means that no end was recorded for it.
  // The log entry is the one trace a refusal leaves.
  EXPECT_TRUE(live().scalar("select exm_endtime from stu_exm where exm_no = '17'").isNull());
}

TEST_F(ManualHandIn, FailedUploadStopsTheRoad) {
  prepare(Layout::Item);
  web.queue(kLookup, PeerReply(200, {}, "<root><error>考场已关闭</error></root>"));
  run();
  EXPECT_EQ(ui.texts(), QStringList({QStringLiteral("提交信息时出错：考场已关闭"),
                                     QStringLiteral("手动交卷失败！错误:提交信息时出错：考场已关闭")}));
  EXPECT_EQ(logComments(),
            QStringList{QStringLiteral("voziviz 手动交卷失败，文件上传失败，错误：提交信息时出错：考场已关闭")});
}

TEST_F(ManualHandIn, PlatformLayoutMarksTheFilesCandidate) {
  testsupport::SambaPeer samba;
  if (!samba.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  prepare(Layout::Platform);
  web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url(), samba.user(), samba.password())));
  web.queue(kPlatformReport, PeerReply(200, {}, "<root><error></error></root>"));
  run();
  EXPECT_EQ(ui.texts().last(), QStringLiteral("手动交卷成功！"));
  EXPECT_EQ(testsupport::readFile(samba.shareFolder() + "/R1/C2/17/512-17.dat"), testsupport::readFile(file));
  auto db = live();
  EXPECT_EQ(
      db.scalar("select count(*) from result where stu_no = '512' and rst_upload = -1 and rst_judged = -1").toInt(), 1);
  EXPECT_EQ(db.scalar("select count(*) from result where stu_no = '777' and rst_upload = 0").toInt(), 1);
  EXPECT_FALSE(db.tableExists("log"));
}

TEST(MinutesBetween, MinuteBoundaries) {
  struct Case {
    const char* from;
    const char* to;
    int64_t minutes;
  };
  const Case cases[] = {{"2024/03/01 09:00:59", "2024/03/01 09:01:00", 1},
                        {"2024/03/01 09:00:00", "2024/03/01 09:00:59", 0},
                        {"2024/03/01 10:00:00", "2024/03/01 09:30:00", -30},
                        {"2024-3-1 9:00:30", "2024/03/01 10:45:10", 105}};
  for (const auto& c : cases)
    EXPECT_EQ(handin::MinutesBetween(handin::ParseDbTime(c.from), handin::ParseDbTime(c.to)), c.minutes) << c.from;
}

TEST_F(ManualHandIn, RecordingKeepsExistingRowsAndWarnsWhenItFails) {
  prepare(Layout::Item);
  app.add({"stu_exm", {"stu_no", "exm_no", "exm_starttime"}, {{"512", "17", "2024/03/01 09:00:00"}}});
  app.add({"student0", {"stu_no", "stu_name"}, {{"512", "on file"}}});
  live().execute("drop table result");  // one step of the record fails
  web.queue(kLookup, PeerReply(200, {}, lookupReply(web.url("/up"))));
  web.queue("/up/recfile.ashx", PeerReply(200, {}, "yes"));
  web.queue(kItemReport, PeerReply(200, {}, "<root><error/></root>"));
  run();
  ASSERT_EQ(ui.texts().size(), 3);
  EXPECT_EQ(ui.texts()[1], QStringLiteral("手动交卷成功！"));
  EXPECT_TRUE(ui.texts()[2].startsWith(QStringLiteral("考试已交到服务器，但本机的交卷记录未能写入：")));
  auto db = live();
  EXPECT_EQ(db.scalar("select count(*) from stu_exm where exm_no = '17'").toInt(), 1);
  EXPECT_EQ(db.scalar("select exm_endtime from stu_exm where exm_no = '17'").toText(), "2024/03/01 10:45:10");
  EXPECT_EQ(db.scalar("select stu_name from student0").toText(), "on file");
  EXPECT_EQ(db.scalar("select exam_endtime from student0").toText(), "2024/03/01 10:45:10");
  EXPECT_EQ(logComments(), QStringList({QStringLiteral("voziviz 手动交卷成功"),
                                        QStringLiteral("voziviz 手动交卷成功，本机交卷记录写入失败")}));
}
