/*
 * Runs a candidate's backup against a newly built workstation for each case and compares what the
 * user is told with what is left on disk and in the databases. The recurring rule is that S01's
 * rows leave the live database only when an archive stands in the output folder; a failed run
 * keeps them and clears the staging folder. The answer to the question is queued before the call,
 * because the call runs through all its boxes before it returns. Output folders on mounts need a
 * namespace of their own, so those checks form an inner test that a second test starts.
 */
#include "tool/backup/candidate_backup.h"

#include "platform/current_error.h"
#include "platform/folder_depth.h"
#include "tests/support/full_disk.h"
#include "tests/support/qstring_print.h"
#include "tests/tool/backup/backup_fixture.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using backuptest::Layout;
using backuptest::Workstation;
using platform::MsgIcon;
using platform::MsgResult;

// Compared letter by letter, and also used as a marker: a case whose first box holds another text
// ended before the question.
const QString kQuestion = "真得要生成备份数据吗?";

// Hidden entries count as leftovers. A missing tmp passes as empty too, since listing it yields
// nothing; where its absence matters, QFileInfo::exists is asked instead.
bool stagingEmpty(const Workstation& w) {
  return QDir(w.app.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Follows one successful backup and a second attempt in both layouts. Without an output folder
// text the archive goes to the workstation's drive, so the third case looks for
// drive()/moveS01.dat instead of out/moveS01.dat.
TEST(CandidateBackup, SuccessMovesTheArchiveOutAndTakesTheCandidateOff) {
  struct Case {
    Layout layout;
    bool emptyFolderText;
  };
  for (const Case c : {Case{Layout::Item, false}, Case{Layout::Platform, false}, Case{Layout::Item, true}}) {
    SCOPED_TRACE(int(c.layout) * 10 + c.emptyFolderText);
    Workstation w(c.layout);
    const QString out = c.emptyFolderText ? QString() : w.app.root() + "/out";
    const QString archive = c.emptyFolderText ? w.app.drive() + "/moveS01.dat" : out + "/moveS01.dat";
    // Occupies the target name first: the extraction below works only if the backup replaced this
    // text with a real archive.
    testsupport::writeFile(archive, "an older archive");
    backuptest::Browser browser(w.app);
    w.ui.answer(MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    EXPECT_TRUE(browser.ended());

    ASSERT_EQ(w.ui.texts(), QStringList({kQuestion, "考生答题数据备份成功！"}));
    EXPECT_EQ(w.ui.boxes()[0].buttons, platform::MsgButtons::YesNo);
    // The second of Yes and No, so confirming without choosing means No.
    EXPECT_EQ(w.ui.boxes()[0].defaultButton, 2);
    EXPECT_EQ(w.ui.boxes()[0].title, "");
    EXPECT_EQ(w.ui.boxes()[1].title, "备份");
    EXPECT_EQ(w.ui.boxes()[1].icon, MsgIcon::Information);
    // The folder is shown as it was passed: for the empty text that is the empty text, not the
    // drive the archive went to.
    EXPECT_EQ(w.ui.shownFolders(), QStringList({out}));
    EXPECT_FALSE(w.ui.busy());
    EXPECT_TRUE(stagingEmpty(w));

    const QString into = w.app.root() + "/check";
    backuptest::extract(archive, into);
    // S01's rows are 1|old, 1|new and 2|b in order of insertion. The archive holds one row per
    // question and the later one wins, so question 1 arrives as new.
    EXPECT_EQ(w.rowsOf(into + "/S01/question.mdb", "select qst_no, rst_asw from result order by qst_no"),
              QStringList({"1|new", "2|b"}));
    // S02's row has to survive: a delete that forgot the candidate's number would empty the table.
    EXPECT_EQ(w.rows("select stu_no from result order by rst_id"), QStringList({"S02"}));
    EXPECT_EQ(w.rows("select stu_no from stu_exm order by id"), QStringList({"S02"}));
    // Here the layouts differ. The item layout also drops both student0 rows, keeps the earlier
    // log rows and adds a closing entry with an empty log_err; the platform layout keeps both
    // student0 rows.
    if (c.layout == Layout::Item) {
      EXPECT_EQ(w.rows("select stu_no from student0 order by id"), QStringList({"S02"}));
      EXPECT_EQ(w.rows("select stu_no, log_cmt, log_err from log where stu_no = 'S01' order by id"),
                QStringList({"S01|one|", "S01|two|", "S01|voziviz 考生答题数据备份成功|"}));
    } else {
      EXPECT_EQ(w.rows("select count(*) from student0 where stu_no = 'S01'"), QStringList({"2"}));
    }
    // The answer folder stays as it was.
    EXPECT_TRUE(QFileInfo::exists(backuptest::answerFolder(w.app) + "/S01/answer.txt"));

    // A second backup finds the candidate gone and keeps the archive that holds the data.
    const QByteArray made = testsupport::readFile(archive);
    // Without the clear, texts() would still hold the two boxes of the first run. The Yes queued
    // next stays unused, because the run ends at the missing candidate.
    w.ui.clear();
    w.ui.answer(MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    EXPECT_EQ(w.ui.texts(), QStringList({"无考生正在参加考试！"}));
    EXPECT_EQ(testsupport::readFile(archive), made);
  }
}

// All these runs have to end before the staging folder is even created, the declined question
// included.
TEST(CandidateBackup, NoCandidateOrNoConfirmationChangesNothing) {
  struct Case {
    const char* stuNo;
    QStringList boxes;
  };
  const Case cases[] = {
      {"", {"无考生正在参加考试！"}},
      {"../S01", {"无考生正在参加考试！"}},
      // The folder step trims a number, the statements do not: the archive would lack its rows.
      {"   ", {"无考生正在参加考试！"}},
      {"S01 ", {"无考生正在参加考试！"}},
      {" S01", {"无考生正在参加考试！"}},
      {"S03", {"无考生正在参加考试！"}},  // no answer and no attempt here
      {"S01", {kQuestion}},               // answered No
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuNo);
    Workstation w(Layout::Item);
    w.ui.answer(MsgResult::No);
    backup::BackupCandidateData(c.stuNo, w.app.root() + "/out");
    EXPECT_EQ(w.ui.texts(), c.boxes);
    if (c.boxes[0] != kQuestion) {
      EXPECT_EQ(w.ui.boxes()[0].title, "数据恢复");
      EXPECT_EQ(w.ui.boxes()[0].icon, MsgIcon::Exclamation);
    }
    EXPECT_FALSE(QFileInfo::exists(w.app.path("tmp")));
    // Three of the four answers are S01's and one is S02's. The log keeps its three rows as well,
    // so refusing or declining is not recorded as a failure.
    EXPECT_EQ(w.rows("select count(*) from result"), QStringList({"4"}));
    EXPECT_EQ(w.rows("select count(*) from log"), QStringList({"3"}));
  }
}

// A kill or a failure between the deletes must not leave some rows: a second backup would pack
// an archive without the others and replace the one that holds them. Rows that stay are no
// success.
TEST(CandidateBackup, RowsLeaveAllTogetherOrNotAtAll) {
  Workstation w(Layout::Item);
  // In SQLite raise(abort) undoes just the failing statement. Deletes already done in other tables
  // come back only if they share one transaction that is rolled back, which the three counts below
  // check.
  w.app.open(w.app.questionDb())
      .execute("create trigger held before delete on stu_exm begin select raise(abort, 'held'); end");
  w.ui.answer(MsgResult::Yes);
  backup::BackupCandidateData("S01", w.app.root() + "/out");
  ASSERT_EQ(w.ui.texts().size(), 2);
  EXPECT_TRUE(w.ui.texts()[1].startsWith("考生答题数据备份失败！")) << w.ui.texts()[1].toStdString();
  // The database's own text has to reach the user behind the fixed beginning.
  EXPECT_TRUE(w.ui.texts()[1].contains("held")) << w.ui.texts()[1].toStdString();
  EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"3"}));
  EXPECT_EQ(w.rows("select count(*) from student0 where stu_no = 'S01'"), QStringList({"2"}));
  EXPECT_EQ(w.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"2"}));
}

TEST(CandidateBackup, FailureKeepsTheRowsAndTellsTheLastRecordedText) {
  // The copy failure names this workstation's tmp folder, so its text can be built only once the
  // workstation exists. For the same reason boxes is a function and not a list.
  const auto copyText = [](const Workstation& w) {
    return "文件复制失败，请清理【" + w.app.path("tmp") + "】文件夹后重试";
  };
  // The setup damages the workstation before the backup starts. After that all cases share the
  // same checks: browser left open, staging cleared, rows kept, cause logged.
  struct Case {
    const char* name;
    std::function<QString(Workstation&)> setup;            // returns the output folder
    std::function<QStringList(const Workstation&)> boxes;  // after the question
  };
  const QString failed = "考生答题数据备份失败！";
  const Case cases[] = {
      {"answer folder missing",
       [](Workstation& w) {
         // The missing folder gets a box of its own, so the closing box carries no cause behind
         // its fixed text.
         QDir(backuptest::answerFolder(w.app)).removeRecursively();
         return w.app.root() + "/out";
       },
       [&](const Workstation&) {
         return QStringList{"考生上机答题文件夹不存在！", failed};
       }},
      {"template and answer folder missing",
       [](Workstation& w) {
         // Both boxes are expected: a missing template does not end the run before the answer
         // folder is looked for.
         QFile::remove(w.app.templateDb());
         QDir(backuptest::answerFolder(w.app)).removeRecursively();
         return w.app.root() + "/out";
       },
       [&](const Workstation&) {
         return QStringList{"数据源文件不存在，无法复制！", "考生上机答题文件夹不存在！", failed};
       }},
      {"output folder below a file",
       [](Workstation& w) {
         // A plain file stands where a parent folder would be needed, so the output folder cannot
         // be made.
         testsupport::writeFile(w.app.root() + "/file", "x");
         return w.app.root() + "/file/out";
       },
       [&](const Workstation& w) { return QStringList{failed + copyText(w)}; }},
      // Relative to the staging folder, the current folder after packing: emptied with it.
      {"output folder inside the staging folder", [](Workstation&) { return QStringLiteral("out"); },
       [&](const Workstation& w) { return QStringList{failed + copyText(w)}; }},
      {"template under another password",
       [](Workstation& w) {
         // The wrong password shows at the copy in the staging folder, which is why the expected
         // message names tmp/S01/question.mdb and not the template.
         QFile::remove(w.app.templateDb());
         fixtures::makeDatabase(w.app.templateDb(), fixtures::Database::Question, Layout::Item, {}, "other");
         return w.app.root() + "/out";
       },
       [&](const Workstation& w) {
         return QStringList{failed + "数据库密码错误，不能打开数据库“" + w.app.path("tmp/S01/question.mdb") + "”。"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation w(Layout::Item);
    const QString out = c.setup(w);
    backuptest::Browser browser(w.app);
    w.ui.answer(MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    // A failed backup leaves the browser open, unlike the successful one above.
    EXPECT_TRUE(browser.running());
    QStringList expected{kQuestion};
    expected << c.boxes(w);
    EXPECT_EQ(w.ui.texts(), expected);
    EXPECT_EQ(w.ui.boxes().back().title, "错误");
    EXPECT_EQ(w.ui.boxes().back().icon, MsgIcon::Critical);
    EXPECT_TRUE(w.ui.shownFolders().isEmpty());
    EXPECT_TRUE(stagingEmpty(w));
    EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"3"}));
    EXPECT_EQ(w.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"2"}));
    EXPECT_EQ(w.rows("select count(*) from student0 where stu_no = 'S01'"), QStringList({"2"}));
    // What follows the fixed beginning must also stand in log_err. With the answer folder missing
    // nothing follows, so the newest log row ends in a bare "|"; with the wrong password it ends
    // in the database's message.
    const QString closing = w.ui.texts().back().mid(failed.size());
    EXPECT_EQ(w.rows("select log_cmt, log_err from log order by id desc").first(),
              "voziviz 考生答题数据备份失败|" + closing);
  }
}

// Output folders on mounts of their own: a bind mount of this disk (one device, two mounts: no
// rename joins them) gets a copy; a full or read-only disk fails the backup with the rows kept
// and no part of a copy left there.
TEST(BackupOnMountsInside, OutputFolderOnAMountOfItsOwn) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs in a private mount namespace only";
  struct Case {
    const char* name;
    // The arguments of the mount at the output folder but that folder; none: on the small tmpfs.
    std::function<QStringList(const Workstation&)> mount;
    bool fill;  // the disk filled up to 2 KiB before the backup
    bool succeeds;
  };
  const Case cases[] = {
      {"bind mount of this disk",
       [](const Workstation& w) {
         QDir().mkpath(w.app.root() + "/real");
         return QStringList{"--bind", w.app.root() + "/real"};
       },
       false, true},
      {"full disk", [](const Workstation&) { return QStringList(); }, true, false},
      {"read-only disk",
       [](const Workstation&) {
         return QStringList{"-t", "tmpfs", "-o", "size=1m,ro", "ewro"};
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation w(Layout::Item);
    // An empty list is a regular answer, not a failure: it selects the small tmpfs that is already
    // mounted.
    const QStringList mount = c.mount(w);
    const QString out = mount.isEmpty() ? disk + "/out" : w.app.root() + "/out";
    // Comes before the mount, which needs an existing folder to sit on, and before the disk is
    // filled.
    QDir().mkpath(out);
    if (!mount.isEmpty()) {
      ASSERT_EQ(QProcess::execute("mount", mount + QStringList{out}), 0);
    }
    if (c.fill) testsupport::fillUpTo(disk, 2048);
    w.ui.answer(MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    // The filler stays until the backup has ended, so that no step of it finds room. Where nothing
    // was filled this does nothing.
    QFile::remove(disk + "/filler");
    // Lists hidden names too, so a half-written copy under such a name would be noticed.
    const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (c.succeeds) {
      EXPECT_EQ(w.ui.texts(), QStringList({kQuestion, "考生答题数据备份成功！"}));
      EXPECT_EQ(left, QStringList({"moveS01.dat"}));
      backuptest::extract(out + "/moveS01.dat", w.app.root() + "/check");
      EXPECT_EQ(testsupport::readFile(w.app.root() + "/check/S01/CZKT/S01/answer.txt"), "答案");
      EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"0"}));
    } else {
      EXPECT_EQ(w.ui.texts(), QStringList({kQuestion, "考生答题数据备份失败！文件复制失败，请清理【" +
                                                          w.app.path("tmp") + "】文件夹后重试"}));
      EXPECT_EQ(left, QStringList());
      EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"3"}));
      EXPECT_EQ(w.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"2"}));
    }
    EXPECT_TRUE(stagingEmpty(w));
    // Undone while w still exists, since the mount lies inside its folder.
    if (!mount.isEmpty()) QProcess::execute("umount", {out});
  }
}

TEST(BackupOnMounts, OutputFolderOnAMountOfItsOwn) { testsupport::runInnerTestsOnSmallTmpfs("BackupOnMountsInside.*"); }

// An answer folder nested deeper than the restore's extraction writes (the archive names it
// <stu>/CZKT/...) packs no archive: the backup fails and keeps the rows, rather than taking them
// off for an archive that no restore takes. At the limit it is backed up and extracts whole.
TEST(CandidateBackup, AnswerFolderTooDeepForTheRestoreIsNoBackup) {
  // The limit itself and one more, so a bound that slips by one in either direction is caught.
  for (const int parts : {platform::kMaxFolderDepth, platform::kMaxFolderDepth + 1}) {
    SCOPED_TRACE(parts);
    const bool fits = parts <= platform::kMaxFolderDepth;
    Workstation w(Layout::Item);
    QStringList nested;
    // Three parts are fixed: S01, CZKT and f.txt. For 10 parts, for example, this makes seven
    // folders named d.
    for (int i = 0; i < parts - 3; ++i) nested << "d";
    const QString deep = nested.join('/') + "/f.txt";  // S01/CZKT/ and this: `parts` parts
    testsupport::writeFile(backuptest::answerFolder(w.app) + '/' + deep, "deep");
    const QString out = w.app.root() + "/out";
    w.ui.answer(MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    // Holds on both sides of the limit: whatever part of the deep tree reached tmp has to be gone
    // again.
    EXPECT_TRUE(stagingEmpty(w));
    if (fits) {
      EXPECT_EQ(w.ui.texts(), QStringList({kQuestion, "考生答题数据备份成功！"}));
      backuptest::extract(out + "/moveS01.dat", w.app.root() + "/check");
      EXPECT_EQ(testsupport::readFile(w.app.root() + "/check/S01/CZKT/" + deep), "deep");
      continue;
    }
    EXPECT_EQ(w.ui.texts(), QStringList({kQuestion, "考生答题数据备份失败！文件复制失败，请清理【" + w.app.path("tmp") +
                                                        "】文件夹后重试"}));
    EXPECT_FALSE(QFileInfo::exists(out + "/moveS01.dat"));
    EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"3"}));
    EXPECT_EQ(w.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"2"}));
  }
}

TEST(CandidateBackup, ArchiverMissingShowsItsMessageThenTheFailure) {
  Workstation w(Layout::Platform);
  // The question still comes first. The missing archiver then gets its own box, and the closing
  // failure follows as the third.
  QFile::remove(w.app.path("rar.exe"));
  w.ui.answer(MsgResult::Yes);
  backup::BackupCandidateData("S01", w.app.root() + "/out");
  ASSERT_EQ(w.ui.texts().size(), 3);
  EXPECT_EQ(w.ui.texts()[1], "压缩文件失败！");
  EXPECT_TRUE(w.ui.texts()[2].startsWith("考生答题数据备份失败！"));
  EXPECT_EQ(w.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"3"}));
  EXPECT_FALSE(QFileInfo::exists(w.app.root() + "/out/moveS01.dat"));
}

// A trailing slash must not be doubled, and an empty folder means the drive, which is the rule
// behind the empty folder text in the success test.
TEST(CandidateBackup, ArchivePathOfTheOutputFolder) {
  Workstation w(Layout::Item);
  EXPECT_EQ(backup::BackupArchivePath("/x/TMP", "7"), "/x/TMP/move7.dat");
  EXPECT_EQ(backup::BackupArchivePath("/x/TMP/", "7"), "/x/TMP/move7.dat");
  EXPECT_EQ(backup::BackupArchivePath("", "7"), w.app.drive() + "/move7.dat");
}

}  // namespace
