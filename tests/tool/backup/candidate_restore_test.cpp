#include "tool/backup/candidate_restore.h"

#include "platform/current_error.h"
#include "tests/support/qstring_print.h"
#include "tests/tool/backup/backup_fixture.h"

#include <gtest/gtest.h>

namespace {

using backuptest::Layout;
using backuptest::Rows;
using platform::MsgIcon;
using platform::MsgResult;

const QString kQuestion = "真的恢复考生S01的答题数据到当前考试机吗？";
const QString kSuccess = "答题数据恢复成功，可以继续考试！";
const QString kFailure = "答题数据恢复失败！";

std::vector<Rows> archiveRows(Layout layout) {
  std::vector<Rows> rows{
      {"result",
       {"stu_no", "qst_no", "rst_asw", "rst_pnt", "exm_no", "rst_judged"},
       {{"S01", "1", "restored", 5.0, "E1", -1}, {"S01", "2", "two", 6.0, "E1", 0}}},
      {"stu_exm",
       {"stu_no", "exm_no", "exm_leftminutes", "exm_endtime"},
       {{"S01", "E1", 10, "2026/12/21 10:00:00"}, {"S01", "E2", 20, "2026/12/21 11:00:00"}}},
      {"student0", {"stu_no", "stu_name", "test_id"}, {{"S01", "甲", "T1"}}}};
  if (layout == Layout::Item) rows.push_back({"log", {"stu_no", "log_time", "log_cmt"}, {{"S01", "t", "packed log"}}});
  return rows;
}

// The workstation the archive goes to: S01 answered question 1 and 3 here, S02 finished.
struct Target {
  explicit Target(Layout layout, bool archiveLog = true)
      : app(layout == Layout::Item ? fixtures::AppOptions().in(layout).withLog() : fixtures::AppOptions().in(layout)) {
    backuptest::installArchiver(app);
    app.add({"result", {"stu_no", "qst_no", "rst_asw", "rst_pnt1"}, {{"S01", "1", "old", 7.0}, {"S01", "3", "keep", 8.0}}});
    app.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S02", "E1", "2026/12/21 09:00:00"}}});
    testsupport::writeFile(answers() + "/old.txt", "old");
    archive = backuptest::makeArchive(app.root() + "/made", "S01", Layout::Item,
                                      archiveRows(archiveLog ? layout : Layout::Platform), archiveLog && layout == Layout::Item,
                                      {"new.txt", "sub/deep.txt"});
  }
  QString answers() const { return backuptest::answerFolder(app); }
  QStringList rows(const QString& sql) const { return backuptest::rowsOf(app, app.questionDb(), sql); }
  QStringList logs() const { return app.layout() == Layout::Item ? rows("select log_cmt from log order by id") : QStringList(); }
  bool untouched() const {
    return rows("select qst_no, rst_asw from result order by rst_id") == QStringList({"1|old", "3|keep"}) &&
           rows("select stu_no from stu_exm where stu_no = 'S01'").isEmpty() && QFileInfo::exists(answers() + "/old.txt") &&
           !QFileInfo::exists(answers() + "/new.txt");
  }
  bool stagingEmpty() const {
    return QDir(app.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  fixtures::App app;
  testsupport::ScriptedUi ui;
  QString archive;
  QString gcstrStuNo;
};

TEST(CandidateRestore, ItemLayoutMergesTheRowsAndReplacesTheAnswerFolder) {
  Target t(Layout::Item);
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);

  ASSERT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.ui.boxes()[0].title, "考生数据恢复");
  EXPECT_EQ(t.ui.boxes()[0].icon, MsgIcon::Question);
  EXPECT_EQ(t.ui.boxes()[0].defaultButton, 1);
  EXPECT_EQ(t.ui.boxes()[1].title, "");
  EXPECT_EQ(t.ui.boxes()[1].icon, MsgIcon::None);
  EXPECT_EQ(t.gcstrStuNo, "S01");
  // A replaced row keeps the columns the archive does not carry; rows the archive lacks stay.
  EXPECT_EQ(t.rows("select qst_no, rst_asw, rst_pnt, rst_judged, rst_pnt1 from result order by qst_no"),
            QStringList({"1|restored|5|-1|7", "2|two|6|0|", "3|keep||0|8"}));  // Yes/No: No, never Null
  EXPECT_EQ(t.rows("select stu_no, exm_no, exm_leftminutes from stu_exm order by id"),
            QStringList({"S02|E1|", "S01|E2|20"}));
  EXPECT_EQ(t.rows("select stu_no, stu_name, test_id from student0"), QStringList({"S01|甲|T1"}));
  EXPECT_EQ(t.rows("select qst_no, rst_asw, exm_no from log where log_cmt like 'voziviz 答题数据恢复：%' order by id"),
            QStringList({"1|restored|E1", "2|two|E1"}));
  const QStringList once{"voziviz 答题数据恢复：1", "voziviz 答题数据恢复：2", "packed log", "voziviz 答题数据恢复成功"};
  EXPECT_EQ(t.logs(), once);
  EXPECT_FALSE(QFileInfo::exists(t.answers() + "/old.txt"));
  EXPECT_EQ(testsupport::readFile(t.answers() + "/sub/deep.txt"), QByteArray("sub/deep.txt"));
  EXPECT_TRUE(t.stagingEmpty());
  EXPECT_EQ(QDir::currentPath(), QFileInfo(t.app.path("tmp")).canonicalFilePath());

  // Restored again: the log rows come twice, the candidate's rows stay single.
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.logs(), once + once);
  EXPECT_EQ(t.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"1"}));
}

TEST(CandidateRestore, ArchiveWithoutLogTableOrAnswerFilesRestoresTheRest) {
  Target t(Layout::Item, false);
  t.archive = backuptest::makeArchive(t.app.root() + "/bare", "S01", Layout::Item, archiveRows(Layout::Platform), false, {});
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.logs(), QStringList({"voziviz 答题数据恢复：1", "voziviz 答题数据恢复：2", "voziviz 答题数据恢复成功"}));
  EXPECT_EQ(t.rows("select count(*) from result"), QStringList({"3"}));
  EXPECT_TRUE(QDir(t.answers()).isEmpty());
}

TEST(CandidateRestore, PlatformLayoutMergesResultAndAttemptOnly) {
  Target t(Layout::Platform);
  QDir::setCurrent(t.app.root());
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.rows("select qst_no, rst_asw from result order by qst_no"), QStringList({"1|restored", "2|two", "3|keep"}));
  EXPECT_EQ(t.rows("select exm_no from stu_exm where stu_no = 'S01'"), QStringList({"E2"}));
  EXPECT_TRUE(t.rows("select * from student0").isEmpty());
  EXPECT_TRUE(QFileInfo::exists(t.answers() + "/new.txt"));
  EXPECT_EQ(QDir::currentPath(), QFileInfo(t.app.root()).canonicalFilePath());
}

enum class Staging { Untouched, Empty, HoldsCopy };

TEST(CandidateRestore, EarlyEndsLeaveTheWorkstationAsItWas) {
  struct Case {
    const char* name;
    std::function<QString(Target&)> setup;  // returns the path to restore
    QStringList boxes;
    QStringList logs;
    Staging staging;
  };
  const QString refused = "本机正在进行正式考试，不能进行数据恢复";
  const Case cases[] = {
      {"empty path", [](Target&) { return QString(); }, {"请选择要恢复考生的备份文件"}, {}, Staging::Untouched},
      {"number that is no plain name", [](Target& t) { return t.app.root() + "/move...dat"; },
       {"请选择要恢复考生的备份文件"}, {}, Staging::Untouched},
      {"archiver missing",
       [](Target& t) {
         QFile::remove(t.app.path("rar.exe"));
         return t.archive;
       },
       {"解压工具文件RAR.EXE不存在，不能解压！", kFailure}, {"voziviz 答题数据恢复失败"}, Staging::Empty},
      {"archive missing", [](Target& t) { return t.app.root() + "/moveS01.dat"; }, {"找不到考生备份数据文件，无法恢复！"},
       {}, Staging::Untouched},
      {"another number in the file name",
       [](Target& t) {
         QFile::copy(t.archive, t.app.root() + "/move999.dat");
         return t.app.root() + "/move999.dat";
       },
       {"备份数据文件解压失败！", kFailure}, {"voziviz 答题数据恢复失败"}, Staging::Empty},
      {"unfinished exam of another candidate",
       [](Target& t) {
         t.app.add({"stu_exm", {"stu_no", "exm_no"}, {{"S09", "E1"}}});
         return t.archive;
       },
       {refused}, {}, Staging::HoldsCopy},
      {"unfinished exam with an empty end time",
       [](Target& t) {
         t.app.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S09", "E1", ""}}});
         return t.archive;
       },
       {refused}, {}, Staging::HoldsCopy},
      {"candidate not in the archive",
       [](Target& t) {
         return backuptest::makeArchive(t.app.root() + "/other", "S01", Layout::Item,
                                        {{"stu_exm", {"stu_no"}, {{"S02"}}}}, true, {});
       },
       {"考号与数据文件数据不一致，不能恢复数据"}, {}, Staging::HoldsCopy},
      {"answered No", [](Target& t) {
         t.ui.answer(MsgResult::No);
         return t.archive;
       },
       {kQuestion}, {}, Staging::HoldsCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(Layout::Item);
    const QString path = c.setup(t);
    backup::RestoreCandidateData(path, t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), c.boxes);
    EXPECT_EQ(t.logs(), c.logs);
    EXPECT_TRUE(t.untouched());
    EXPECT_FALSE(t.ui.busy());
    if (c.boxes.back() == refused) {
      EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Critical);
    }
    switch (c.staging) {
      case Staging::Untouched: EXPECT_FALSE(QFileInfo::exists(t.app.path("tmp"))); break;
      case Staging::Empty: EXPECT_TRUE(t.stagingEmpty()); break;
      case Staging::HoldsCopy: EXPECT_TRUE(QFileInfo::exists(t.app.path("tmp/S01/question.mdb"))); break;
    }
  }
}

TEST(CandidateRestore, RowThatCannotBeSavedFailsTheRestore) {
  Target t(Layout::Item);
  const QString tooLong(60, 'q');
  t.archive = backuptest::makeArchive(
      t.app.root() + "/long", "S01", Layout::Item,
      {{"stu_exm", {"stu_no", "exm_endtime"}, {{"S01", "x"}}}}, true, {"new.txt"});
  // The archive's question number is longer than this workstation's column holds.
  {
    auto db = platform::db::Connection::openFile(t.app.root() + "/long/S01/question.mdb", fixtures::kPassword);
    db.execute("drop table result");
    db.execute("create table result (rst_id integer identity(1,1) primary key, stu_no varchar(50), qst_no text)");
    db.execute("insert into result (stu_no, qst_no) values ('S01', ?)", {tooLong});
  }
  platform::process::runAndWait(QStringLiteral(EW_STAGE_DIR "/rar.exe"), {"a", "moveS01.dat", "S01"}, t.app.root() + "/long");
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  ASSERT_EQ(t.ui.texts().size(), 2);
  EXPECT_TRUE(t.ui.texts()[1].startsWith(kFailure));
  EXPECT_GT(t.ui.texts()[1].size(), kFailure.size());
  EXPECT_EQ(t.logs().back(), "voziviz 答题数据恢复失败");
}

TEST(CandidateRestore, CandidateNumberFromTheFileName) {
  struct Case {
    const char* path;
    const char* stuNo;
  };
  const Case cases[] = {
      {"move123.dat", "123"}, {"abcd123.xyz", "123"}, {"/a/b/move7.dat", "7"},
      {"C:\\bak\\move8.dat", "8"}, {"move.dat", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(backup::CandidateNoOfArchive(c.path), c.stuNo) << c.path;

  Target t(Layout::Item);
  t.gcstrStuNo = "before";
  EXPECT_THROW(backup::RestoreCandidateData(t.app.root() + "/m.dat", t.gcstrStuNo), platform::RunError);
  EXPECT_EQ(t.gcstrStuNo, "before");
  EXPECT_TRUE(t.ui.boxes().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(t.app.path("tmp")));
}

}  // namespace
