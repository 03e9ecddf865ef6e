#include "tool/backup/move_archive.h"

#include "platform/current_error.h"
#include "tests/support/qstring_print.h"
#include "tests/tool/backup/backup_fixture.h"

#include <gtest/gtest.h>

namespace {

using backup::PackFailure;
using backuptest::Layout;
using backuptest::Workstation;

struct Unpacked {
  QString folder;  // the candidate's folder inside the archive
  QString db;
};

// The paths rely on the archive's top folder bearing the candidate's number: S01 gives
// unpacked/S01 under the app root, with question.mdb directly inside. The target lies outside tmp,
// so extracting adds nothing to the staging folder.
Unpacked unpack(const Workstation& w, const QString& stuNo) {
  const QString into = w.app.root() + "/unpacked";
  backuptest::extract(backup::StagedArchivePath(stuNo), into);
  return {into + '/' + stuNo, into + '/' + stuNo + "/question.mdb"};
}

TEST(MoveArchive, ItemLayoutPacksTheCandidatesNewestRowsAndTheWholeAnswerFolder) {
  Workstation w(Layout::Item);
  const auto packed = backup::PackMoveArchive(Layout::Item, "S01");
  ASSERT_TRUE(packed.ok);
  EXPECT_TRUE(packed.live.has_value());
  EXPECT_TRUE(w.ui.boxes().isEmpty());
  // Packing leaves tmp as the process's current directory. The canonical path is needed because
  // currentPath() comes back with symbolic links resolved, while the app root may contain one.
  EXPECT_EQ(QDir::currentPath(), QFileInfo(w.app.path("tmp")).canonicalFilePath());

  const Unpacked u = unpack(w, "S01");
  // Of two answers to one question the later wins; columns outside the list are not carried.
  EXPECT_EQ(w.rowsOf(u.db, "select qst_no, rst_asw, rst_pnt, rst_judged, rst_pnt1 from result order by qst_no"),
            QStringList({"1|new|3|-1|", "2|b|4|0|"}));
  EXPECT_EQ(w.rowsOf(u.db, "select stu_no, exm_no, exm_leftminutes, exm_starttime from stu_exm"),
            QStringList({"S01|E1|30|2026/12/21 09:00:00"}));
  EXPECT_EQ(w.rowsOf(u.db, "select stu_no, stu_name, test_id from student0"), QStringList({"S01|甲二|T1"}));
  EXPECT_EQ(w.rowsOf(u.db, "select stu_no, log_cmt from log order by id"), QStringList({"S01|one", "S01|two"}));
  EXPECT_EQ(testsupport::readFile(u.folder + "/CZKT/S01/answer.txt"), QByteArray("答案"));
  // A folder without files must travel too; an archive built from a list of files alone would lose
  // it.
  EXPECT_TRUE(QFileInfo(u.folder + "/CZKT/empty").isDir());
  // Packing only reads the live database.
  EXPECT_EQ(w.rows("select count(*) from result"), QStringList({"4"}));
}

// The answer folder and tmp may be links an installation made: the archive holds the answer
// folder itself, not a link, and tmp is emptied through its link, which stays.
TEST(MoveArchive, AnswerFolderAndStagingFolderBehindLinks) {
  for (const char* which : {"CZKT", "tmp"}) {
    SCOPED_TRACE(which);
    Workstation w(Layout::Item);
    const QString folder = QString(which) == "tmp" ? w.app.path("tmp") : backuptest::answerFolder(w.app);
    const QString real = w.app.root() + "/elsewhere";
    QDir().mkpath(folder);
    ASSERT_TRUE(QDir().rename(folder, real));
    ASSERT_TRUE(QFile::link(real, folder));
    ASSERT_TRUE(backup::PackMoveArchive(Layout::Item, "S01").ok);
    const Unpacked u = unpack(w, "S01");
    EXPECT_FALSE(QFileInfo(u.folder + "/CZKT").isSymLink());
    EXPECT_EQ(testsupport::readFile(u.folder + "/CZKT/S01/answer.txt"), QByteArray("答案"));
    EXPECT_TRUE(QFileInfo(u.folder + "/CZKT/empty").isDir());
    EXPECT_TRUE(backup::ClearStagingFolder());
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QDir(w.app.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }
}

// A live database made before the Yes/No columns became NOT NULL holds NULL there: packed as No.
TEST(MoveArchive, NullInAYesNoColumnOfAnOlderDatabaseIsNo) {
  for (Layout layout : {Layout::Item, Layout::Platform}) {
    SCOPED_TRACE(layout == Layout::Item ? "item" : "platform");
    Workstation w(layout);
    {
      auto live = w.app.open(w.app.questionDb());
      live.execute("drop table result");
      live.execute(
          "create table result (rst_id integer identity(1,1) primary key, stu_no varchar(20), "
          "qst_no varchar(20), rst_asw text, exm_no varchar(20), rst_judged integer)");
      live.execute(
          "insert into result (stu_no, qst_no, rst_asw, exm_no, rst_judged) values "
          "('S01', '1', 'null', 'E1', null), ('S01', '2', 'yes', 'E1', -1)");
    }
    ASSERT_TRUE(backup::PackMoveArchive(layout, "S01").ok);
    const Unpacked u = unpack(w, "S01");
    EXPECT_EQ(w.rowsOf(u.db, "select qst_no, rst_asw, rst_judged from result order by qst_no"),
              QStringList({"1|null|0", "2|yes|-1"}));
  }
}

TEST(MoveArchive, PlatformLayoutCarriesNoStudentOrLogRows) {
  Workstation w(Layout::Platform);
  ASSERT_TRUE(backup::PackMoveArchive(Layout::Platform, "S01").ok);
  const Unpacked u = unpack(w, "S01");
  // The later answer wins in this layout as well: question 1 gives "new".
  EXPECT_EQ(w.rowsOf(u.db, "select qst_no, rst_asw from result order by qst_no"), QStringList({"1|new", "2|b"}));
  EXPECT_EQ(w.rowsOf(u.db, "select exm_no from stu_exm"), QStringList({"E1"}));
  EXPECT_TRUE(w.rowsOf(u.db, "select * from student0").isEmpty());
}

TEST(MoveArchive, LogUpkeepGivesTheCopyNineColumnsAlsoWithoutLiveLogRows) {
  const QStringList nine{"id", "stu_no", "log_time", "log_cmt", "log_err", "qst_no", "rst_asw", "exm_no", "test_id"};
  // Both passes must end with the same nine columns in the same order, as the list comparison is
  // ordered; only the row count differs, 2 or 0.
  for (bool liveLog : {true, false}) {
    SCOPED_TRACE(liveLog);
    Workstation w(Layout::Item, liveLog);
    // A template of the first form: five columns.
    QFile::remove(w.app.templateDb());
    // The replacement template starts with a five-column log table, so the other four columns in
    // the copy can only come from packing.
    fixtures::makeDatabase(w.app.templateDb(), fixtures::Database::Question, Layout::Item);
    fixtures::makeLogTable(w.app.templateDb(), 5);
    ASSERT_TRUE(backup::PackMoveArchive(Layout::Item, "S01").ok);
    const Unpacked u = unpack(w, "S01");
    EXPECT_EQ(w.app.open(u.db).columns("log"), nine);
    EXPECT_EQ(w.rowsOf(u.db, "select count(*) from log"), QStringList({liveLog ? "2" : "0"}));
    EXPECT_EQ(w.rowsOf(u.db, "select count(*) from result"), QStringList({"2"}));
  }
}

// An archiver that writes the archive and then reports an error.
void installFailingArchiver(const testsupport::TempApp& app) {
  QFile::remove(app.path("rar.exe"));
  // The script leaves a file at its second argument and still exits with 1, so success cannot be
  // judged by the archive's existence alone.
  app.write("rar.exe", "#!/bin/sh\necho partial > \"$2\"\nexit 1\n");
  // A newly written file is not executable; without this bit the script could not start and the
  // case would repeat "archiver missing".
  QFile::setPermissions(app.path("rar.exe"), QFile::permissions(app.path("rar.exe")) | QFile::ExeOwner);
}

TEST(MoveArchive, FailingStepsShowTheirMessagesAndRunTheStepsTheyMust) {
  struct Case {
    const char* name;
    std::function<void(Workstation&)> setup;
    QStringList boxes;
    std::vector<PackFailure> failures;
    bool rowsOpened;
  };
  const Case cases[] = {
      {"template missing",
       [](Workstation& w) { QFile::remove(w.app.templateDb()); },
       {"数据源文件不存在，无法复制！"},
       {PackFailure::TemplateMissing},
       false},
      {"answer folder missing",
       [](Workstation& w) { QDir(backuptest::answerFolder(w.app)).removeRecursively(); },
       {"考生上机答题文件夹不存在！"},
       {PackFailure::AnswerMissing},
       true},
      {"both missing",
       [](Workstation& w) {
         QFile::remove(w.app.templateDb());
         QDir(backuptest::answerFolder(w.app)).removeRecursively();
       },
       {"数据源文件不存在，无法复制！", "考生上机答题文件夹不存在！"},
       {PackFailure::TemplateMissing, PackFailure::AnswerMissing},
       false},
      {"archiver missing",
       [](Workstation& w) { QFile::remove(w.app.path("rar.exe")); },
       {"压缩文件失败！"},
       {PackFailure::NoArchive},
       true},
      {"archiver reports an error",
       [](Workstation& w) { installFailingArchiver(w.app); },
       {"压缩文件失败！"},
       {PackFailure::NoArchive},
       true},
      // Rows that the writer deletes afterwards must be in the archive.
      {"template under another password",
       [](Workstation& w) {
         QFile::remove(w.app.templateDb());
         fixtures::makeDatabase(w.app.templateDb(), fixtures::Database::Question, Layout::Item, {}, "other");
       },
       {},
       {PackFailure::RowCopy},
       true},
      {"template without stu_exm",
       [](Workstation& w) { w.app.open(w.app.templateDb()).execute("drop table stu_exm"); },
       {},
       {PackFailure::RowCopy},
       true},
      {"staging folder is a file",
       [](Workstation& w) { w.app.write("tmp", "x"); },
       {},
       {PackFailure::Staging, PackFailure::Staging, PackFailure::AnswerCopy},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation w(Layout::Item);
    c.setup(w);
    std::vector<PackFailure> failures;
    w.ui.setBusyCursor(true);
    const auto packed = backup::PackMoveArchive(Layout::Item, "S01", [&](PackFailure f) { failures.push_back(f); });
    EXPECT_FALSE(packed.ok);
    EXPECT_EQ(w.ui.texts(), c.boxes);
    for (const auto& box : w.ui.boxes()) {
      EXPECT_EQ(box.title, "错误");
      EXPECT_EQ(box.icon, platform::MsgIcon::Critical);
    }
    if (!c.boxes.isEmpty()) {
      EXPECT_EQ(w.ui.events().indexOf("busy:0"), w.ui.events().indexOf("box:" + c.boxes[0]) - 1);
    }
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(packed.live.has_value(), c.rowsOpened);
  }
}

TEST(MoveArchive, NumberThatIsNoPlainNameTouchesNothing) {
  // The number becomes a folder name, so separators, a drive colon, dot names and an empty text
  // would lead to another place, and a leading dash can read as a command-line switch.
  for (const char* stuNo : {"", "../S01", "a/b", "a\\b", "c:", "..", "-r"}) {
    SCOPED_TRACE(stuNo);
    Workstation w(Layout::Item);
    EXPECT_FALSE(backup::PackMoveArchive(Layout::Item, stuNo).ok);
    // A missing tmp shows that the refusal comes before the first staging step.
    EXPECT_FALSE(QFileInfo::exists(w.app.path("tmp")));
    EXPECT_TRUE(w.ui.boxes().isEmpty());
  }
}

TEST(MoveArchive, ClearingTheStagingFolderLeavesItEmpty) {
  Workstation w(Layout::Item);
  ASSERT_TRUE(backup::PackMoveArchive(Layout::Item, "S01").ok);
  EXPECT_TRUE(backup::ClearStagingFolder());
  // Hidden entries are asked for explicitly because QDir otherwise leaves them out, and "." and
  // ".." must not count as content.
  EXPECT_TRUE(QDir(w.app.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A handed-in candidate's total, its integrity code and the judging report go into the archive,
// also from a template whose student0 lacks those columns.
TEST(MoveArchive, StudentRowCarriesTheTotal) {
  for (bool templateHasThem : {true, false}) {
    SCOPED_TRACE(templateHasThem);
    Workstation w(Layout::Item);
    w.app.open(w.app.questionDb())
        .execute("update student0 set stu_pnt = 85.5, pnt_key = 'K1', judgeReport = 'report' where stu_no = 'S01'");
    if (!templateHasThem) {
      // The handle lives only in this block, so it is gone before packing uses the template.
      auto db = w.app.open(w.app.templateDb());
      for (const char* c : {"stu_pnt", "pnt_key", "judgeReport"})
        db.execute(QString("alter table student0 drop column %1").arg(c));
    }
    ASSERT_TRUE(backup::PackMoveArchive(Layout::Item, "S01").ok);
    const Unpacked u = unpack(w, "S01");
    EXPECT_EQ(w.rowsOf(u.db, "select stu_name, stu_pnt, pnt_key, judgeReport from student0"),
              QStringList({"甲二|85.5|K1|report"}));
  }
}

TEST(MoveArchive, NumberWithBlanksAroundItIsRefused) {
  for (const char* stuNo : {" ", "S01 ", " S01", "S01\t"}) {
    SCOPED_TRACE(stuNo);
    Workstation w(Layout::Item);
    // The check and the packer must agree: a number refused here must not get as far as creating
    // tmp.
    EXPECT_FALSE(backup::IsUsableCandidateNo(stuNo));
    EXPECT_FALSE(backup::PackMoveArchive(Layout::Item, stuNo).ok);
    EXPECT_FALSE(QFileInfo::exists(w.app.path("tmp")));
  }
  // Only blanks at the ends are refused; one in the middle is part of the number.
  EXPECT_TRUE(backup::IsUsableCandidateNo("S 01"));
}

}  // namespace
