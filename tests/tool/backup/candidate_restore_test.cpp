/*
 * Restores handmade archives onto a workstation that already holds other rows and answers, then
 * compares boxes, merged rows, log, answer folder and staging folder. Target builds both sides, so
 * a test changes just what it is about, either in the live folder or in the unpacked copy that it
 * packs again. A restore has to pass extraction and its checks before the question, and nothing
 * live may change until Yes. Deaths by SIGKILL happen in a second process of the same executable,
 * steered by environment variables; tests on mounts are likewise started by an outer test.
 */
#include "tool/backup/candidate_restore.h"

#include "platform/current_error.h"
#include "platform/folder_depth.h"
#include "platform/paths.h"
#include "tests/support/full_disk.h"
#include "tests/support/qstring_print.h"
#include "tests/tool/backup/backup_fixture.h"

#include "platform/shell_files.h"
#include "tool/backup/candidate_rows.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using backuptest::Layout;
using backuptest::Rows;
using platform::MsgIcon;
using platform::MsgResult;

// Names S01, so it fits just those archives whose file name yields that number. Where it is
// missing from the expected boxes, the restore has to end before asking.
const QString kQuestion = "真的恢复考生S01的答题数据到当前考试机吗？";
const QString kSuccess = "答题数据恢复成功，可以继续考试！";
// The fixed beginning of the closing box. A known cause is appended directly behind it, so the
// tests compare either this text alone or this text plus the cause.
const QString kFailure = "答题数据恢复失败！";

// What the archive brings: question 1, which the live table also has, question 2, which it lacks,
// and two attempts of which the later is E2. Both attempts have an end time, so a restored one
// does not count as an unfinished exam when the restore is repeated.
std::vector<Rows> archiveRows(Layout layout) {
  std::vector<Rows> rows{{"result",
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
  // With archiveLog false the archive gets neither log rows nor a log table. The live side is not
  // affected by it: its log depends on the layout alone.
  explicit Target(Layout layout, bool archiveLog = true)
      : app(layout == Layout::Item ? fixtures::AppOptions().in(layout).withLog() : fixtures::AppOptions().in(layout)) {
    // Question 1 collides with the archive and has a rst_pnt1 that the archive does not carry;
    // question 3 exists only here. Together they tell a merge from a plain replacement of all
    // rows.
    app.add(
        {"result", {"stu_no", "qst_no", "rst_asw", "rst_pnt1"}, {{"S01", "1", "old", 7.0}, {"S01", "3", "keep", 8.0}}});
    // The end time matters: without one this attempt would count as another candidate's unfinished
    // exam and block the restore.
    app.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S02", "E1", "2026/12/21 09:00:00"}}});
    testsupport::writeFile(answers() + "/old.txt", "old");
    // The archive's database has the item layout even for a platform target. Layout::Platform is
    // passed to archiveRows here just to leave out the log rows.
    archive = backuptest::makeArchive(app.root() + "/made", "S01", Layout::Item,
                                      archiveRows(archiveLog ? layout : Layout::Platform),
                                      archiveLog && layout == Layout::Item, {"new.txt", "sub/deep.txt"});
  }
  QString answers() const { return backuptest::answerFolder(app); }
  QStringList rows(const QString& sql) const { return backuptest::rowsOf(app, app.questionDb(), sql); }
  // The platform layout answers with an empty list without asking the database for a log table.
  QStringList logs() const {
    return app.layout() == Layout::Item ? rows("select log_cmt from log order by id") : QStringList();
  }
  // Compares with what the constructor set up: both old answers in place, no attempt of S01,
  // old.txt present and new.txt absent. It therefore covers rows and files at once, and holds only
  // for tests that give S01 no live attempt of their own.
  bool untouched() const {
    return rows("select qst_no, rst_asw from result order by rst_id") == QStringList({"1|old", "3|keep"}) &&
           rows("select stu_no from stu_exm where stu_no = 'S01'").isEmpty() &&
           QFileInfo::exists(answers() + "/old.txt") && !QFileInfo::exists(answers() + "/new.txt");
  }
  bool stagingEmpty() const {
    return QDir(app.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  fixtures::App app;
  testsupport::ScriptedUi ui;
  QString archive;
  // Passed by reference to the restore, which stores the number taken from the file name in it.
  QString gcstrStuNo;
};

TEST(CandidateRestore, ItemLayoutMergesTheRowsAndReplacesTheAnswerFolder) {
  Target t(Layout::Item);
  // Rights for others but none for the group are an unusual set, so a newly made folder would
  // hardly have them by chance. The mode is read back after setting, because permissions() also
  // reports the current user's rights.
  QFile::setPermissions(t.answers(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                         QFile::WriteOther | QFile::ExeOther);
  const QFileDevice::Permissions mode = QFileInfo(t.answers()).permissions();
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);

  ASSERT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  // The answer folder was replaced whole and keeps its permissions; nothing is left beside it.
  EXPECT_EQ(QFileInfo(t.answers()).permissions(), mode);
  // The pattern also matches names with something before or after CZKT, and hidden ones, so a
  // set-aside old folder or an unfinished new one would show up.
  EXPECT_EQ(QDir(t.app.drive()).entryList({"*CZKT*"}, QDir::AllEntries | QDir::Hidden), QStringList({"CZKT"}));
  EXPECT_EQ(t.ui.boxes()[0].title, "考生数据恢复");
  EXPECT_EQ(t.ui.boxes()[0].icon, MsgIcon::Question);
  EXPECT_EQ(t.ui.boxes()[0].defaultButton, 1);
  EXPECT_EQ(t.ui.boxes()[1].title, "");
  EXPECT_EQ(t.ui.boxes()[1].icon, MsgIcon::None);
  EXPECT_EQ(t.gcstrStuNo, "S01");
  // A replaced row keeps the columns the archive does not carry; rows the archive lacks stay.
  EXPECT_EQ(t.rows("select qst_no, rst_asw, rst_pnt, rst_judged, rst_pnt1 from result order by qst_no"),
            QStringList({"1|restored|5|-1|7", "2|two|6|0|", "3|keep||0|8"}));  // Yes/No: No, never Null
  // The archive holds attempts E1 and E2, but just the last one arrives. S02's attempt stays in
  // front of it.
  EXPECT_EQ(t.rows("select stu_no, exm_no, exm_leftminutes from stu_exm order by id"),
            QStringList({"S02|E1|", "S01|E2|20"}));
  EXPECT_EQ(t.rows("select stu_no, stu_name, test_id from student0"), QStringList({"S01|甲|T1"}));
  // Each merged answer leaves a log entry of its own that repeats the question, the answer and the
  // exam.
  EXPECT_EQ(t.rows("select qst_no, rst_asw, exm_no from log where log_cmt like 'voziviz 答题数据恢复：%' order by id"),
            QStringList({"1|restored|E1", "2|two|E1"}));
  // The order is part of the expectation: one entry per merged answer, then the rows packed in the
  // archive, and the closing entry last.
  const QStringList once{"voziviz 答题数据恢复：1", "voziviz 答题数据恢复：2", "packed log",
                         "voziviz 答题数据恢复成功"};
  EXPECT_EQ(t.logs(), once);
  EXPECT_FALSE(QFileInfo::exists(t.answers() + "/old.txt"));
  EXPECT_EQ(testsupport::readFile(t.answers() + "/sub/deep.txt"), QByteArray("sub/deep.txt"));
  EXPECT_TRUE(t.stagingEmpty());
  // The item layout leaves the process with tmp as its current folder. The platform layout does
  // not change the current folder, which its own test checks.
  EXPECT_EQ(QDir::currentPath(), QFileInfo(t.app.path("tmp")).canonicalFilePath());

  // Restored again: the log rows come twice, the candidate's rows stay single.
  t.ui.answer(MsgResult::Yes);
  // The attempt restored by the first run has an end time, so it does not stop this one. The log
  // grows from four entries to eight, as its rows are appended and not matched.
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.logs(), once + once);
  EXPECT_EQ(t.rows("select count(*) from stu_exm where stu_no = 'S01'"), QStringList({"1"}));
}

TEST(CandidateRestore, ArchiveWithoutLogTableOrAnswerFilesRestoresTheRest) {
  Target t(Layout::Item, false);
  // Replaces the archive Target made. Layout::Platform again only drops the log rows; the database
  // inside keeps the item layout.
  t.archive =
      backuptest::makeArchive(t.app.root() + "/bare", "S01", Layout::Item, archiveRows(Layout::Platform), false, {});
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.logs(), QStringList({"voziviz 答题数据恢复：1", "voziviz 答题数据恢复：2", "voziviz 答题数据恢复成功"}));
  // Live questions 1 and 3 plus archived 1 and 2 make three rows, as question 1 is replaced.
  EXPECT_EQ(t.rows("select count(*) from result"), QStringList({"3"}));
  // An archive without answers still replaces the folder's content, so old.txt must not survive.
  EXPECT_TRUE(QDir(t.answers()).isEmpty());
}

TEST(CandidateRestore, PlatformLayoutMergesResultAndAttemptOnly) {
  Target t(Layout::Platform);
  // Gives the current folder a known value to compare with after the restore.
  QDir::setCurrent(t.app.root());
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.rows("select qst_no, rst_asw from result order by qst_no"),
            QStringList({"1|restored", "2|two", "3|keep"}));
  // As in the item layout, the later of the two archived attempts is the one that arrives.
  EXPECT_EQ(t.rows("select exm_no from stu_exm where stu_no = 'S01'"), QStringList({"E2"}));
  // The archive does carry a student0 row; this layout leaves it out.
  EXPECT_TRUE(t.rows("select * from student0").isEmpty());
  EXPECT_TRUE(QFileInfo::exists(t.answers() + "/new.txt"));
  EXPECT_EQ(QDir::currentPath(), QFileInfo(t.app.root()).canonicalFilePath());
}

// How far a restore came, read from tmp. Untouched: it ended before the folder was made. Empty: it
// failed later and cleaned up. HoldsCopy: extraction worked, and the run ended at a check or at
// the question, leaving the extracted files there.
enum class Staging { Untouched, Empty, HoldsCopy };

// The cases also fix the order of the checks. An empty path, an unusable number and a missing
// archive end the run before tmp exists; an unfinished exam and a wrong candidate are found after
// extraction but before the question. Of all these ends, just those with the failure box write a
// log entry.
TEST(CandidateRestore, EarlyEndsLeaveTheWorkstationAsItWas) {
  struct Case {
    const char* name;
    std::function<QString(Target&)> setup;  // returns the path to restore
    QStringList boxes;
    QStringList logs;
    Staging staging;
  };
  const QString refused = "本机正在进行正式考试，不能进行数据恢复";
  // In the second case, taking "move" and ".dat" off move...dat leaves "..", which as a folder
  // name would lead out of the staging folder. It gets the same box as an empty path.
  const Case cases[] = {
      {"empty path", [](Target&) { return QString(); }, {"请选择要恢复考生的备份文件"}, {}, Staging::Untouched},
      {"number that is no plain name",
       [](Target& t) { return t.app.root() + "/move...dat"; },
       {"请选择要恢复考生的备份文件"},
       {},
       Staging::Untouched},
      {"archiver missing",
       [](Target& t) {
         QFile::remove(t.app.path("rar.exe"));
         return t.archive;
       },
       {"解压工具文件RAR.EXE不存在，不能解压！", kFailure},
       {"voziviz 答题数据恢复失败"},
       Staging::Empty},
      {"archive missing",
       [](Target& t) { return t.app.root() + "/moveS01.dat"; },
       {"找不到考生备份数据文件，无法恢复！"},
       {},
       Staging::Untouched},
      {"another number in the file name",
       [](Target& t) {
         // The file name gives 999 while the archive holds the folder S01, so extraction does not
         // yield the candidate asked for.
         QFile::copy(t.archive, t.app.root() + "/move999.dat");
         return t.app.root() + "/move999.dat";
       },
       {"备份数据文件解压失败！", kFailure},
       {"voziviz 答题数据恢复失败"},
       Staging::Empty},
      {"unfinished exam of another candidate",
       [](Target& t) {
         // The end time is not given and stays Null, which marks the exam as unfinished.
         t.app.add({"stu_exm", {"stu_no", "exm_no"}, {{"S09", "E1"}}});
         return t.archive;
       },
       {refused},
       {},
       Staging::HoldsCopy},
      {"unfinished exam with an empty end time",
       [](Target& t) {
         // An empty text has to count like Null; a check for Null alone would let this restore go
         // on.
         t.app.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S09", "E1", ""}}});
         return t.archive;
       },
       {refused},
       {},
       Staging::HoldsCopy},
      {"candidate not in the archive",
       [](Target& t) {
         // File name and folder both say S01, yet the single attempt inside belongs to S02. The
         // number is therefore checked against the rows as well.
         return backuptest::makeArchive(t.app.root() + "/other", "S01", Layout::Item,
                                        {{"stu_exm", {"stu_no"}, {{"S02"}}}}, true, {});
       },
       {"考号与数据文件数据不一致，不能恢复数据"},
       {},
       Staging::HoldsCopy},
      {"answered No",
       [](Target& t) {
         // The one case that queues an answer, because the others end before a question is asked.
         t.ui.answer(MsgResult::No);
         return t.archive;
       },
       {kQuestion},
       {},
       Staging::HoldsCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(Layout::Item);
    // The setup may remove the archiver, add live rows or build another archive, so it has to
    // finish before the restore starts.
    const QString path = c.setup(t);
    backup::RestoreCandidateData(path, t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), c.boxes);
    EXPECT_EQ(t.logs(), c.logs);
    EXPECT_TRUE(t.untouched());
    EXPECT_FALSE(t.ui.busy());
    // Title and icon differ by kind of ending, so the last box decides which of these checks
    // applies.
    if (c.boxes.back() == refused) {
      EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Critical);
    }
    if (c.boxes.back() == "找不到考生备份数据文件，无法恢复！") {
      EXPECT_EQ(t.ui.boxes().back().title, "考生数据恢复");
      EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Information);
    }
    if (c.boxes.back() == kFailure) {
      EXPECT_EQ(t.ui.boxes().back().title, "错误");
      EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Exclamation);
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
  // The archive is first made the regular way, which leaves its unpacked folder in long/S01. That
  // copy is then changed and packed again.
  t.archive = backuptest::makeArchive(t.app.root() + "/long", "S01", Layout::Item,
                                      {{"stu_exm", {"stu_no", "exm_endtime"}, {{"S01", "x"}}}}, true, {"new.txt"});
  // The archive's question number is longer than this workstation's column holds.
  {
    auto db = platform::db::Connection::openFile(t.app.root() + "/long/S01/question.mdb", fixtures::kPassword);
    // The fixture's table would limit the question number, so it is replaced by one with an
    // unlimited text column that takes the 60 characters.
    db.execute("drop table result");
    db.execute("create table result (rst_id integer identity(1,1) primary key, stu_no varchar(50), qst_no text)");
    db.execute("insert into result (stu_no, qst_no) values ('S01', ?)", {tooLong});
  }
  // Packs only after the block above has closed the database, so the archive gets the finished
  // file.
  fixtures::runArchiver({"a", "moveS01.dat", "S01"}, t.app.root() + "/long");
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  ASSERT_EQ(t.ui.texts().size(), 2);
  EXPECT_TRUE(t.ui.texts()[1].startsWith(kFailure));
  // A cause has to follow the fixed beginning; the bare failure text would not tell which row was
  // refused.
  EXPECT_GT(t.ui.texts()[1].size(), kFailure.size());
  EXPECT_EQ(t.logs().back(), "voziviz 答题数据恢复失败");
}

TEST(CandidateRestore, CandidateNumberFromTheFileName) {
  struct Case {
    const char* path;
    const char* stuNo;
  };
  // The first four characters are dropped whatever they are, folders count with either kind of
  // slash, and nothing between "move" and the extension gives an empty number.
  const Case cases[] = {
      {"move123.dat", "123"},      {"abcd123.xyz", "123"}, {"/a/b/move7.dat", "7"},
      {"C:\\bak\\move8.dat", "8"}, {"move.dat", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(backup::CandidateNoOfArchive(c.path), c.stuNo) << c.path;

  Target t(Layout::Item);
  t.gcstrStuNo = "before";
  // The name m.dat is too short to cut a number from. The error is thrown to the caller before
  // anything happens: the number passed in keeps its value, no box appears and tmp is not made.
  EXPECT_THROW(backup::RestoreCandidateData(t.app.root() + "/m.dat", t.gcstrStuNo), platform::RunError);
  EXPECT_EQ(t.gcstrStuNo, "before");
  EXPECT_TRUE(t.ui.boxes().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(t.app.path("tmp")));
}

// A failed extraction may leave the database and the answer folder behind: only the archiver's
// clean exit lets the restore go on.
TEST(CandidateRestore, ExtractionThatFailsTouchesNothing) {
  struct Case {
    const char* name;
    std::function<void(Target&)> setup;
  };
  const Case cases[] = {
      {"a flipped byte in an answer file",
       [](Target& t) {
         // An answer file with bytes of its own, packed after the others.
         const QString work = t.app.root() + "/made";
         testsupport::writeFile(work + "/S01/CZKT/flip.txt", "FLIP-THIS-ANSWER");
         fixtures::runArchiver({"a", "moveS01.dat", "S01"}, work);
         QByteArray bytes = testsupport::readFile(t.archive);
         // The text can be found only if the archiver stored it uncompressed; the assertion
         // reports it when that does not hold.
         const qsizetype at = bytes.indexOf("FLIP-THIS-ANSWER");
         ASSERT_GT(at, 0);
         // Turns the P of FLIP, 0x50, into p, 0x70. The length stays the same, so nothing but the
         // archiver's own check of the content can notice it.
         bytes[at + 3] = bytes[at + 3] ^ 0x20;
         testsupport::writeFile(t.archive, bytes);
       }},
      // The application folder's archiver extracts with the real one, then ends as told.
      {"archiver killed", [](Target& t) { fixtures::installRecordingArchiver(t.app, "rar.exe", {}, "kill -9 $$"); }},
      {"archiver reports an error",
       [](Target& t) { fixtures::installRecordingArchiver(t.app, "rar.exe", {}, "exit 5"); }},
  };
  for (Layout layout : {Layout::Item, Layout::Platform}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (layout == Layout::Item ? " (item)" : " (platform)"));
      Target t(layout);
      c.setup(t);
      t.ui.answer(MsgResult::Yes);
      backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
      // The question is missing although a Yes is queued: extraction comes first, and its failure
      // ends the run.
      ASSERT_EQ(t.ui.texts(), QStringList({"备份数据文件解压失败！", kFailure}));
      for (const auto& box : t.ui.boxes()) {
        EXPECT_EQ(box.title, "错误");
        EXPECT_EQ(box.icon, MsgIcon::Exclamation);
      }
      EXPECT_TRUE(t.untouched());
      EXPECT_TRUE(t.stagingEmpty());
      // The platform layout has no log table to look at.
      if (layout == Layout::Item) {
        EXPECT_EQ(t.logs(), QStringList({"voziviz 答题数据恢复失败"}));
      }
    }
  }
}

// An entry nested deeper than the folder walks can clear is refused by the extraction: the
// restore fails before anything changes, tmp can be emptied, and a good archive restores after.
TEST(CandidateRestore, ArchiveNestedTooDeepIsRefusedAndJamsNothing) {
  struct Case {
    const char* name;
    int parts;  // of the deepest entry's name, S01/CZKT/... included
    bool restores;
  };
  const Case cases[] = {
      {"at the limit", platform::kMaxFolderDepth, true},
      {"one part deeper", platform::kMaxFolderDepth + 1, false},
      {"300 parts", 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(Layout::Item);
    QStringList nested;
    // The parts S01, CZKT and f.txt are fixed, so 300 parts mean 297 nested folders.
    for (int i = 0; i < c.parts - 3; ++i) nested << "d";
    const QString deep = t.app.root() + "/deep";
    t.archive = backuptest::makeArchive(deep, "S01", Layout::Item, archiveRows(Layout::Item), true,
                                        {"new.txt", nested.join('/') + "/f.txt"});
    t.ui.answer(MsgResult::Yes);
    backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
    // Checked for accepted and refused archives alike: a tree too deep to be removed would stay in
    // tmp and stop later restores.
    EXPECT_TRUE(t.stagingEmpty());
    if (c.restores) {
      EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
      EXPECT_TRUE(QFileInfo::exists(t.answers() + '/' + nested.join('/') + "/f.txt"));
      continue;
    }
    EXPECT_EQ(t.ui.texts(), QStringList({"备份数据文件解压失败！", kFailure}));
    EXPECT_TRUE(t.untouched());
    // The archive also carries new.txt, which is not too deep. It must not arrive on its own
    // either.
    EXPECT_EQ(QDir(t.answers()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"old.txt"}));

    t.ui.clear();
    t.ui.answer(MsgResult::Yes);
    // Runs on the same workstation on purpose: it succeeds only if the refused archive left
    // nothing behind that blocks tmp.
    backup::RestoreCandidateData(backuptest::makeArchive(t.app.root() + "/good", "S01", Layout::Item,
                                                         archiveRows(Layout::Item), true, {"new.txt"}),
                                 t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
    EXPECT_TRUE(QFileInfo::exists(t.answers() + "/new.txt"));
  }
}

// The pickers start in tmp after any backup, restore or change: an archive picked there is the
// only copy, and the restore empties tmp twice.
TEST(CandidateRestore, ArchiveInTheStagingFolderSurvives) {
  struct Case {
    const char* name;
    const char* where;
    MsgResult answer;
    QStringList boxes;
  };
  const Case cases[] = {
      {"restored", "tmp/moveS01.dat", MsgResult::Yes, {kQuestion, kSuccess}},
      {"restored from a subfolder", "tmp/picked/moveS01.dat", MsgResult::Yes, {kQuestion, kSuccess}},
      {"answered No", "tmp/moveS01.dat", MsgResult::No, {kQuestion}},
      {"archiver missing", "tmp/moveS01.dat", MsgResult::Yes, {"解压工具文件RAR.EXE不存在，不能解压！", kFailure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(Layout::Item);
    // The expected first box picks the case: just the one without an archiver does not begin with
    // the question.
    if (c.boxes[0] != kQuestion) QFile::remove(t.app.path("rar.exe"));
    const QByteArray bytes = testsupport::readFile(t.archive);
    const QString picked = t.app.path(c.where);
    testsupport::writeFile(picked, bytes);
    // Shows that tmp really is emptied. Without it, an archive that survives could just mean that
    // nothing was cleared.
    testsupport::writeFile(t.app.path("tmp/old.txt"), "left by an earlier run");
    t.ui.answer(c.answer);
    backup::RestoreCandidateData(picked, t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), c.boxes);
    // Compares the content and not just the name, and does so after success, refusal and failure
    // alike.
    EXPECT_EQ(testsupport::readFile(picked), bytes);
    if (c.boxes.contains(kSuccess)) {
      EXPECT_TRUE(QFileInfo::exists(t.answers() + "/new.txt"));
      EXPECT_EQ(t.rows("select rst_asw from result where qst_no = '2'"), QStringList({"two"}));
      EXPECT_FALSE(QFileInfo::exists(t.app.path("tmp/old.txt")));
    }
    // Nothing waits beside tmp afterwards.
    EXPECT_EQ(QDir(t.app.app()).entryList({"tmp*"}, QDir::AllEntries), QStringList({"tmp"}));
  }
}

// Carries the path of the picked archive and at the same time switches the inner test on. In an
// ordinary run it is empty and the inner test is skipped.
const char kSetAsideEnv[] = "EW_RESTORE_KILL_PICK";

// Runs in a process of its own, started by the test below: a restore of an archive picked inside
// tmp, killed once the archive is set aside.
TEST(RestoreKilledInside, DiesWithTheArchiveSetAside) {
  const QString picked = qEnvironmentVariable(kSetAsideEnv);
  if (picked.isEmpty()) GTEST_SKIP() << "started by CandidateRestore.ArchiveSetAsideByAKilledRestoreComesBack";
  // This process has no Target that sets the folders, so it takes over those of the workstation
  // its parent built.
  platform::AppPaths::setCurrent(
      platform::AppPaths(qEnvironmentVariable("EW_RESTORE_KILL_APP"), qEnvironmentVariable("EW_RESTORE_KILL_DRIVE")));
  testsupport::ScriptedUi ui;
  // The restore reaches rar.exe after it has set the archive aside, so dying there leaves exactly
  // that state. Returning false for other paths lets them proceed.
  platform::shellfiles::setFaultHook([](const QString& path) {
    if (QFileInfo(path).fileName() == "rar.exe") ::raise(SIGKILL);
    return false;
  });
  QString stuNo;
  backup::RestoreCandidateData(picked, stuNo);
  // Reached only if the signal never came. The process then ends normally, and the parent's check
  // for a crash fails.
  FAIL() << "not killed";
}

// What a killed restore set aside comes back at the start of the next restore: to its place, or
// beside it under a free name when that was taken meanwhile.
TEST(CandidateRestore, ArchiveSetAsideByAKilledRestoreComesBack) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "its name taken meanwhile" : "its place free");
    Target t(Layout::Item);
    const QByteArray bytes = testsupport::readFile(t.archive);
    const QString picked = t.app.path("tmp/picked/moveS01.dat");
    testsupport::writeFile(picked, bytes);

    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All three variables are needed: the archive's path starts the inner test, the other two lead
    // it to this workstation.
    env.insert(kSetAsideEnv, picked);
    env.insert("EW_RESTORE_KILL_APP", t.app.app());
    env.insert("EW_RESTORE_KILL_DRIVE", t.app.drive());
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // Starts the running test executable again, limited by the filter to the inner test.
    inner.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RestoreKilledInside.*"});
    ASSERT_TRUE(inner.waitForFinished(60000));
    // CrashExit is what QProcess reports for a death by signal. A skipped or failed inner test
    // would end as NormalExit and be caught here.
    ASSERT_EQ(inner.exitStatus(), QProcess::CrashExit) << inner.readAll().toStdString();
    ASSERT_FALSE(QFileInfo::exists(picked));
    // Between the two restores the archive exists only in this folder beside tmp; picked is gone.
    ASSERT_EQ(QDir(t.app.app()).entryList({"tmp-kept-*"}, QDir::Dirs).size(), 1);
    // Has to be written after the kill and before the next restore, so that the name is taken when
    // the archive comes back.
    if (taken) testsupport::writeFile(picked, "another file");

    // An empty path is enough. The archive comes back before the path is checked, so even a
    // restore that ends at once returns it.
    backup::RestoreCandidateData("", t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), QStringList({"请选择要恢复考生的备份文件"}));
    // With the name taken, the newer file stays as it is and the archive comes back as
    // moveS01(1).dat; with the name free, it returns to its old place.
    EXPECT_EQ(testsupport::readFile(picked), taken ? QByteArray("another file") : bytes);
    if (taken) {
      EXPECT_EQ(testsupport::readFile(t.app.path("tmp/picked/moveS01(1).dat")), bytes);
    }
    EXPECT_EQ(QDir(t.app.app()).entryList({"tmp*"}, QDir::AllEntries), QStringList({"tmp"}));
  }
}

// A tmp that is a filesystem of its own: the picked archive cannot be set aside, and the failure
// box says so.
TEST(SetAsideInside, ArchiveThatCannotBeSetAsideIsTold) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs in a private mount namespace only";
  Target t(Layout::Item);
  QDir().mkpath(t.app.path("tmp"));
  if (QProcess::execute("mount", {"--bind", disk, t.app.path("tmp")}) != 0) GTEST_SKIP() << "no bind mount here";
  const QByteArray bytes = testsupport::readFile(t.archive);
  const QString picked = t.app.path("tmp/moveS01.dat");
  testsupport::writeFile(picked, bytes);
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(picked, t.gcstrStuNo);
  // Renaming from one mount to another fails with EXDEV, and the system's text for it is appended.
  // The run ends there, without extraction or question, rather than risk the picked archive when
  // tmp is emptied.
  EXPECT_EQ(t.ui.texts(), QStringList({kFailure + "备份文件在tmp文件夹中，无法移出：" +
                                       QString::fromLocal8Bit(std::strerror(EXDEV))}));
  EXPECT_EQ(testsupport::readFile(picked), bytes);
  EXPECT_TRUE(t.untouched());
  EXPECT_EQ(QDir(t.app.app()).entryList({"tmp*"}, QDir::AllEntries), QStringList({"tmp"}));
  // Unmounted while t still exists, since the mount lies inside its application folder.
  QProcess::execute("umount", {t.app.path("tmp")});
}

TEST(SetAside, ToldWhenTmpIsAFilesystemOfItsOwn) { testsupport::runInnerTestsOnSmallTmpfs("SetAsideInside.*"); }

// An archive of many rows, for merges cut short.
QString manyRowsArchive(Target& t, int rows) {
  // Questions 1 to rows with the answers a1, a2 and so on. Numbers 1 and 3 collide with Target's
  // live rows.
  Rows result{"result", {"stu_no", "qst_no", "rst_asw"}, {}};
  for (int i = 1; i <= rows; ++i) result.values.push_back({"S01", QString::number(i), "a" + QString::number(i)});
  // The attempt has no end time. The unpacked folder stays in many/S01, where the callers change
  // or copy its database.
  return backuptest::makeArchive(t.app.root() + "/many", "S01", Layout::Item,
                                 {result, {"stu_exm", {"stu_no", "exm_no"}, {{"S01", "E1"}}}}, true, {"new.txt"});
}

// A row the live database refuses costs that row alone: the rows before and after it arrive,
// the closing message names the refused ones, and a redo brings them once they fit.
TEST(CandidateRestore, MergeThatFailsMidwayKeepsTheOtherRowsAndARedoWorks) {
  Target t(Layout::Item);
  // Has to come before the block below, which opens the unpacked database this call leaves behind.
  t.archive = manyRowsArchive(t, 400);
  // The candidate had finished: the restored attempt does not hold off the redo.
  {
    auto db = platform::db::Connection::openFile(t.app.root() + "/many/S01/question.mdb", fixtures::kPassword);
    db.execute("update stu_exm set exm_endtime = '2026/12/21 10:00:00'");
  }
  // Without packing again, the archive would still hold the attempt without an end time.
  fixtures::runArchiver({"a", "moveS01.dat", "S01"}, t.app.root() + "/many");
  // The live database refuses the candidate's new rows from the 73rd on.
  t.app.open(t.app.questionDb())
      .execute(
          "create trigger stop73 before insert on result when (select count(*) from result where stu_no = 'S01') "
          ">= 73 begin select raise(abort, 'no room'); end");
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  ASSERT_EQ(t.ui.texts().size(), 2);
  // Rows 1 and 3 replace live rows; the new rows up to 73 fill the table.
  QStringList refused;
  // The live table starts with questions 1 and 3. After archive row 73 it holds 73 rows, so the
  // trigger refuses rows 74 to 400. The message names the first ten, 74 to 83, and ends in "…" for
  // the other 317.
  for (int i = 74; i <= 83; ++i) refused << "result(S01," + QString::number(i) + ")";
  EXPECT_EQ(t.ui.texts()[1], kFailure + refused.join("、") + "…");
  EXPECT_EQ(t.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"73"}));
  // The attempt is merged although answers were refused, so the candidate is not left without one.
  EXPECT_EQ(t.rows("select exm_no from stu_exm where stu_no = 'S01'"), QStringList({"E1"}));
  // Only rows that arrived are logged, replaced ones included: 73 and not 400.
  EXPECT_EQ(t.rows("select count(*) from log where log_cmt like 'voziviz 答题数据恢复：%'"), QStringList({"73"}));
  // The log column takes at most 200 characters of the cause. Ten names of 14 characters, nine
  // separators and the "…" make 150, so nothing is cut here.
  EXPECT_EQ(t.rows("select log_cmt, log_err from log order by id desc").first(),
            "voziviz 答题数据恢复失败|" + (refused.join("、") + "…").left(200));

  // Makes room for the refused rows, so that the same archive can now be merged completely.
  t.app.open(t.app.questionDb()).execute("drop trigger stop73");
  t.ui.clear();
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
  EXPECT_EQ(t.rows("select count(*) from result where stu_no = 'S01'"), QStringList({"400"}));
  // Answer 5 had already arrived in the first run. It must be replaced and not added a second
  // time.
  EXPECT_EQ(t.rows("select count(*) from result where stu_no = 'S01' and rst_asw = 'a5'"), QStringList({"1"}));
}

// An archive of a finished attempt whose result table is made by `create` (as an older or
// another database has it) and filled by `fill`.
QString archiveWithResultTable(Target& t, const QString& create,
                               const std::function<void(platform::db::Connection&)>& fill) {
  const QString work = t.app.root() + "/own";
  // Called for the unpacked folder it leaves in work; the returned path is not needed, as the
  // archive is packed again below. The attempt has an end time, so a restore from it does not
  // leave an unfinished exam.
  backuptest::makeArchive(work, "S01", Layout::Item,
                          {{"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S01", "E7", "x"}}}}, true, {"new.txt"});
  {
    auto db = platform::db::Connection::openFile(work + "/S01/question.mdb", fixtures::kPassword);
    // The fixture's table goes first, so that `create` can define the same name with other
    // columns.
    db.execute("drop table result");
    db.execute(create);
    fill(db);
  }
  // The block above closes the database before it is packed, so what `fill` wrote is in the file.
  fixtures::runArchiver({"a", "moveS01.dat", "S01"}, work);
  return work + "/moveS01.dat";
}

// An archive made before the Yes/No columns became NOT NULL holds NULL there: read as No.
TEST(CandidateRestore, NullInAYesNoColumnOfAnOlderArchiveIsNo) {
  for (Layout layout : {Layout::Item, Layout::Platform}) {
    SCOPED_TRACE(layout == Layout::Item ? "item" : "platform");
    Target t(layout);
    t.archive = archiveWithResultTable(t,
                                       "create table result (rst_id integer identity(1,1) primary key, "
                                       "stu_no varchar(20), qst_no varchar(20), rst_asw text, exm_no varchar(20), "
                                       "rst_judged integer)",
                                       [](platform::db::Connection& db) {
                                         // The quoted 'null' is an ordinary answer text that marks
                                         // the row; the value under test is the bare null in
                                         // rst_judged.
                                         db.execute(
                                             "insert into result (stu_no, qst_no, rst_asw, exm_no, rst_judged) "
                                             "values ('S01', '1', 'null', 'E7', null), "
                                             "('S01', '2', 'yes', 'E7', -1)");
                                       });
    t.ui.answer(MsgResult::Yes);
    backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
    // Null arrives as 0, which is No, while -1 for Yes passes unchanged. The untouched question 3
    // shows 0 as well, so the live column holds no Null.
    EXPECT_EQ(t.rows("select qst_no, rst_asw, rst_judged from result where stu_no = 'S01' order by qst_no"),
              QStringList({"1|null|0", "2|yes|-1", "3|keep|0"}));
  }
}

// One row of an archive that the live table cannot take (a question number longer than its
// column) is left out; the others, before and after it, arrive, in both layouts.
TEST(CandidateRestore, RowTheLiveTableRefusesCostsThatRowAlone) {
  for (Layout layout : {Layout::Item, Layout::Platform}) {
    SCOPED_TRACE(layout == Layout::Item ? "item" : "platform");
    Target t(layout);
    const QString tooLong(60, 'q');
    Rows result{"result", {"stu_no", "qst_no", "rst_asw"}, {}};
    for (int i = 1; i <= 20; ++i) result.values.push_back({"S01", "g" + QString::number(i), "a"});
    t.archive = archiveWithResultTable(t,
                                       "create table result (rst_id integer identity(1,1) primary key, "
                                       "stu_no varchar(50), qst_no text, rst_asw text, exm_no varchar(20))",
                                       [&](platform::db::Connection& db) {
                                         // The row that is too long goes in when i is 10, after g1
                                         // to g10 and before g11 to g20. This shows that merging
                                         // goes on behind a refused row.
                                         for (int i = 0; i < 20; ++i) {
                                           if (i == 10)
                                             db.execute(
                                                 "insert into result (stu_no, qst_no, rst_asw) "
                                                 "values ('S01', ?, 'bad')",
                                                 {tooLong});
                                           db.execute("insert into result (stu_no, qst_no, rst_asw) values (?, ?, ?)",
                                                      result.values[i]);
                                         }
                                       });
    t.ui.answer(MsgResult::Yes);
    backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
    // One refused row is enough for the failure box. It names table, candidate and question in
    // full, without the "…" that follows when more are left out.
    EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kFailure + "result(S01," + tooLong + ")"}));
    EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Exclamation);
    EXPECT_EQ(t.rows("select count(*) from result where stu_no = 'S01' and qst_no like 'g%'"), QStringList({"20"}));
    // Attempt and answer folder are restored all the same; the failure reports the one lost row
    // and does not undo the rest.
    EXPECT_EQ(t.rows("select exm_no from stu_exm where stu_no = 'S01'"), QStringList({"E7"}));
    EXPECT_TRUE(QFileInfo::exists(t.answers() + "/new.txt"));
    if (layout == Layout::Item) {
      EXPECT_EQ(t.rows("select count(*) from log where log_cmt like 'voziviz 答题数据恢复：g%'"), QStringList({"20"}));
      EXPECT_EQ(t.rows("select log_cmt, log_err from log order by id desc").first(),
                "voziviz 答题数据恢复失败|" + ("result(S01," + tooLong + ")"));
    }
  }
}

const char kKillEnv[] = "EW_MERGE_KILL_AT";

// Runs in a process of its own, started by the test below: merges the archive copy into the
// live database and is killed after the given number of result rows.
TEST(MergeKilledInside, DiesMidMerge) {
  // The folder is the switch for this inner test; the number of rows is read afterwards.
  const QString dir = qEnvironmentVariable("EW_MERGE_KILL_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "started by CandidateRestore.KillDuringTheMergeLeavesAllOrNone";
  const int killAt = qEnvironmentVariableIntValue(kKillEnv);
  auto from = platform::db::Connection::openFile(dir + "/archive.mdb", fixtures::kPassword);
  auto live = platform::db::Connection::openFile(dir + "/live.mdb", fixtures::kPassword);
  int seen = 0;
  QStringList skipped;  // rows under savepoints, as the restore merges them
  backup::CopyCandidateRows(
      from, live, Layout::Item, "S01",
      [&](const platform::db::Recordset&, int) {
        // With 72 given, calls 1 to 72 return and the 73rd goes on to kill the process. By then
        // rows have been written, but the merge is not finished.
        if (++seen <= killAt) return;
        // Written before the signal, so the parent can tell a death at the intended row from a
        // crash elsewhere.
        testsupport::writeFile(dir + "/killed", QByteArray::number(seen - 1));
        ::raise(SIGKILL);
      },
      &skipped);
  FAIL() << "not killed";
}

TEST(CandidateRestore, KillDuringTheMergeLeavesAllOrNone) {
  Target t(Layout::Item);
  // The returned archive is not needed here; the call is made for the unpacked database that is
  // copied below.
  manyRowsArchive(t, 400);
  const QString dir = t.app.root() + "/kill";
  QDir().mkpath(dir);
  ASSERT_TRUE(QFile::copy(t.app.root() + "/many/S01/question.mdb", dir + "/archive.mdb"));
  // The killed process works on this pair of copies, so the workstation's own database is never in
  // the middle of the merge.
  ASSERT_TRUE(QFile::copy(t.app.questionDb(), dir + "/live.mdb"));

  QProcess inner;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("EW_MERGE_KILL_DIR", dir);
  env.insert(kKillEnv, "72");
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.setWorkingDirectory(dir);
  inner.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MergeKilledInside.*"});
  ASSERT_TRUE(inner.waitForFinished(60000));
  ASSERT_EQ(inner.exitStatus(), QProcess::CrashExit) << inner.readAll().toStdString();
  // A death by signal alone would not prove that the merge was under way; the mark shows that 72
  // rows had been passed.
  ASSERT_EQ(testsupport::readFile(dir + "/killed"), "72") << inner.readAll().toStdString();

  // The next opening rolls the interrupted merge back: none of the archive's rows are there.
  EXPECT_EQ(backuptest::rowsOf(t.app, dir + "/live.mdb", "select qst_no, rst_asw from result order by rst_id"),
            QStringList({"1|old", "3|keep"}));
  // Besides the answers, the attempt must be missing too, as all tables belong to the same merge.
  EXPECT_TRUE(backuptest::rowsOf(t.app, dir + "/live.mdb", "select * from stu_exm where stu_no = 'S01'").isEmpty());
  // A redo merges all of them.
  auto from = platform::db::Connection::openFile(dir + "/archive.mdb", fixtures::kPassword);
  // Opening for writing and merging again also shows that the killed process left no lock or
  // damage that stops a redo.
  auto live = platform::db::Connection::openFile(dir + "/live.mdb", fixtures::kPassword);
  EXPECT_TRUE(backup::CopyCandidateRows(from, live, Layout::Item, "S01"));
  // The archive's 400 questions include the live 1 and 3, so the total is 400 and not 402.
  EXPECT_EQ(backuptest::rowsOf(t.app, dir + "/live.mdb", "select count(*) from result where stu_no = 'S01'"),
            QStringList({"400"}));
}

// The answer folder may be a link an installation made, to a folder on this or another disk:
// the folder it leads to is replaced and the link stays. On another disk the archive's answers
// are made whole beside that folder first; a failure there leaves everything as it was.
TEST(CandidateRestore, AnswerFolderBehindALinkIsReplacedWhole) {
  QTemporaryDir otherDisk(QStringLiteral("/dev/shm/ew-answers-XXXXXX"));
  struct Case {
    const char* name;
    bool otherFilesystem;
    bool copyRefused;
  };
  const Case cases[] = {
      {"link on this disk", false, false},
      {"link to another disk", true, false},
      {"link to another disk, the copy beside it refused", true, true},
  };
  for (Layout layout : {Layout::Item, Layout::Platform}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (layout == Layout::Item ? " (item)" : " (platform)"));
      Target t(layout);
      // The linked folder must be on another filesystem than the workstation. If the workstation
      // itself lies below /dev/shm, both would be on the same one and the case would test nothing.
      if (c.otherFilesystem &&
          (!otherDisk.isValid() || QFileInfo(t.app.root()).canonicalFilePath().startsWith("/dev/shm")))
        GTEST_SKIP() << "no second filesystem";
      const QString real = (c.otherFilesystem ? otherDisk.path() : t.app.root()) + "/answers";
      // The second disk's folder is shared by all cases and both layouts, so what an earlier
      // restore left there has to go first.
      QDir(real).removeRecursively();
      testsupport::writeFile(real + "/old.txt", "old");
      // The folder has to be gone before the link, because a link cannot be made over an existing
      // name.
      ASSERT_TRUE(QDir(t.answers()).removeRecursively());
      ASSERT_TRUE(QFile::link(real, t.answers()));
      if (c.copyRefused)
        platform::shellfiles::setFaultHook([&](const QString& path) {
          return QFileInfo(path).fileName() == "deep.txt" && !path.startsWith(t.app.path("tmp"));
        });
      t.ui.answer(MsgResult::Yes);
      backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
      // The hook refers to this pass's t and c. It has to be removed before they go out of scope,
      // and before the next case, which may expect no fault.
      platform::shellfiles::setFaultHook({});
      // Holds for success and failure: the link itself must never be replaced by a folder.
      EXPECT_TRUE(QFileInfo(t.answers()).isSymLink());
      EXPECT_TRUE(t.stagingEmpty());
      // Nothing is left beside the folder the link leads to.
      EXPECT_EQ(QDir(QFileInfo(real).path()).entryList({"*answers*"}, QDir::AllEntries | QDir::Hidden),
                QStringList({"answers"}));
      if (!c.copyRefused) {
        EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
        EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({"new.txt", "sub"}));
        EXPECT_EQ(testsupport::readFile(real + "/sub/deep.txt"), "sub/deep.txt");
        continue;
      }
      EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kFailure + "文件复制API错"}));
      EXPECT_EQ(t.ui.boxes().back().title, "错误");
      EXPECT_EQ(t.ui.boxes().back().icon, MsgIcon::Exclamation);
      // Looks at the files through the link, and at the rows as well: the copy is made before the
      // live rows change, so its failure leaves both.
      EXPECT_TRUE(t.untouched());
      EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"old.txt"}));
      EXPECT_EQ(testsupport::readFile(real + "/old.txt"), "old");
      if (layout == Layout::Item) {
        EXPECT_EQ(t.logs(), QStringList({"voziviz 答题数据恢复失败"}));
      }
    }
  }
}

// The answer folder on mounts and links the tests above do not make: the archive's answers
// arrive where the folder really is, keeping its owner and mode; where they cannot be made whole
// beside it (no room, a read-only disk) or the folder is a mount point, which is never emptied,
// the restore fails with the answers and the rows as they were and nothing left beside.
TEST(RestoreOnMountsInside, AnswerFolderOnLinksAndMounts) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs in a private mount namespace only";
  struct Case {
    const char* name;
    // Makes the answer folder (its mounts go into `mounts`); returns where the answers are.
    std::function<QString(Target&, QStringList& mounts)> setup;
    QString failure;  // after kFailure; "" for a restore that succeeds
  };
  const auto mount = [](QStringList& mounts, const QStringList& options, const QString& at) {
    QDir().mkpath(at);
    // Throws, as a fatal gtest assertion cannot be used in a helper that the setup lambdas call
    // while they still have to return a path.
    if (QProcess::execute("mount", options + QStringList{at}) != 0) throw std::runtime_error("no mount here");
    // Put in front so that the unmounting at the end goes from the newest mount to the oldest.
    mounts.prepend(at);
  };
  // The answer folder becomes a link (`to` as written) to `real`, which holds old.txt.
  const auto linkTo = [](Target& t, const QString& real, const QString& to) {
    // Written through `real` before the link exists; the target folder has to be there for the
    // restore to find old answers.
    testsupport::writeFile(real + "/old.txt", "old");
    if (!QDir(t.answers()).removeRecursively() || !QFile::link(to, t.answers()))
      throw std::runtime_error("no link at the answer folder");
    return real;
  };
  // Owner 1234, group 2345 and mode 02750 with its set-group-ID bit differ from what a newly made
  // folder gets, so finding them afterwards shows they were carried over.
  const auto owned = [](const QString& folder) {
    (void)::chown(QFile::encodeName(folder).constData(), 1234, 2345);
    ::chmod(QFile::encodeName(folder).constData(), 02750);
    return folder;
  };
  const Case cases[] = {
      {"relative link", [&](Target& t, QStringList&) { return linkTo(t, t.app.drive() + "/real", "real"); }, ""},
      {"link to a link to another disk",
       [&](Target& t, QStringList&) {
         // Two links in a row: the answer folder leads to "between", and that leads to the other
         // disk. The relative "../between" is resolved from the drive folder in which the answer
         // folder's link lies.
         QFile::link(disk + "/answers", t.app.root() + "/between");
         return linkTo(t, disk + "/answers", "../between");
       },
       ""},
      {"owner and mode kept", [&](Target& t, QStringList&) { return owned(t.answers()); }, ""},
      {"owner and mode kept on another disk",
       [&](Target& t, QStringList&) { return owned(linkTo(t, disk + "/answers", disk + "/answers")); }, ""},
      {"missing, tmp on another disk",
       [&](Target& t, QStringList&) {
         // Nothing exists to be replaced, and tmp leads to another disk, so the extracted answers
         // cannot simply be renamed into place.
         QDir(t.answers()).removeRecursively();
         QDir().mkpath(disk + "/tmp");
         QFile::link(disk + "/tmp", t.app.path("tmp"));
         return t.answers();
       },
       ""},
      {"a bind mount",
       [&](Target& t, QStringList& mounts) {
         testsupport::writeFile(t.app.root() + "/bound/old.txt", "old");
         QDir(t.answers()).removeRecursively();
         // The answer folder itself is the mount point. It can be neither renamed nor removed, so
         // the restore stops with the delete error before it empties it.
         mount(mounts, {"--bind", t.app.root() + "/bound"}, t.answers());
         return t.answers();
       },
       "文件删除API错"},
      {"link to the root of another disk",
       [&](Target& t, QStringList& mounts) {
         // Mounted before linkTo runs, so old.txt lands on the new disk and is not hidden beneath
         // the mount.
         mount(mounts, {"-t", "tmpfs", "-o", "size=1m", "ewroot"}, t.app.root() + "/disk");
         return linkTo(t, t.app.root() + "/disk", t.app.root() + "/disk");
       },
       "文件删除API错"},
      // The old answers would go before the new ones found no room.
      {"another disk without a free inode",
       [&](Target& t, QStringList& mounts) {
         mount(mounts, {"-t", "tmpfs", "-o", "size=1m,nr_inodes=8", "ewfew"}, t.app.root() + "/few");
         // Comes before the loop: the folder and old.txt need two of the eight inodes.
         linkTo(t, t.app.root() + "/few/answers", t.app.root() + "/few/answers");
         // Makes empty folders until mkdir fails, which uses up the remaining inodes. Space is
         // still free afterwards, so what fails is creating entries and not writing bytes.
         for (int i = 0; QDir().mkdir(t.app.root() + "/few/f" + QString::number(i)); ++i) {}
         return t.app.root() + "/few/answers";
       },
       "文件复制API错"},
      {"read-only disk",
       [&](Target& t, QStringList& mounts) {
         // Mounted writable at first so that the old answers can be put there, and switched to
         // read-only afterwards.
         mount(mounts, {"-t", "tmpfs", "-o", "size=1m", "ewro"}, t.app.root() + "/ro");
         linkTo(t, t.app.root() + "/ro/answers", t.app.root() + "/ro/answers");
         if (QProcess::execute("mount", {"-o", "remount,ro", t.app.root() + "/ro"}) != 0)
           throw std::runtime_error("no read-only mount here");
         return t.app.root() + "/ro/answers";
       },
       "文件复制API错"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t(Layout::Item);
    QStringList mounts;
    const QString real = c.setup(t, mounts);
    struct stat before {};
    // Taken before the restore, as it replaces the folder. False for the case with a missing
    // answer folder, which has no owner or mode to keep.
    const bool existed = ::stat(QFile::encodeName(real).constData(), &before) == 0;
    t.ui.answer(MsgResult::Yes);
    backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
    const QStringList files = QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
      EXPECT_EQ(files, QStringList({"new.txt", "sub"}));
      struct stat after {};
      ::stat(QFile::encodeName(real).constData(), &after);
      if (existed) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
      }
    } else {
      EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kFailure + c.failure}));
      // The complete listing shows that neither an old answer was lost nor a new one slipped in
      // before the failure.
      EXPECT_EQ(files, QStringList({"old.txt"}));
      EXPECT_TRUE(t.untouched());
      EXPECT_EQ(t.logs(), QStringList({"voziviz 答题数据恢复失败"}));
    }
    EXPECT_TRUE(t.stagingEmpty());
    // The working copies beside the answer folder carry -restore- in their names; none may remain,
    // whether the restore worked or not.
    EXPECT_EQ(QDir(QFileInfo(real).path()).entryList({"*-restore-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    // Comes last, because the checks above still read through these mounts.
    for (const QString& at : mounts) QProcess::execute("umount", {at});
  }
}

TEST(RestoreOnMounts, AnswerFolderOnLinksAndMounts) {
  testsupport::runInnerTestsOnSmallTmpfs("RestoreOnMountsInside.*");
}

// The platform layout has no running-exam test: a live database that does not open must still
// stop the restore before the answer folder is emptied.
TEST(CandidateRestore, PlatformLiveDatabaseThatDoesNotOpenFailsTheRestore) {
  Target t(Layout::Platform);
  testsupport::writeFile(t.app.questionDb(), "not a database");
  t.ui.answer(MsgResult::Yes);
  backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
  // The failure is the only box: the live database is opened before the question, so the queued
  // Yes is not used.
  ASSERT_EQ(t.ui.texts().size(), 1);
  EXPECT_TRUE(t.ui.texts()[0].startsWith(kFailure));
  EXPECT_EQ(t.ui.boxes()[0].title, "错误");
  EXPECT_TRUE(QFileInfo::exists(t.answers() + "/old.txt"));
  EXPECT_FALSE(QFileInfo::exists(t.answers() + "/new.txt"));
  EXPECT_TRUE(t.stagingEmpty());
}

// A handed-in candidate's total, its integrity code and the judging report come along; an archive
// without those columns leaves the live values as they were.
TEST(CandidateRestore, StudentRowCarriesTheTotal) {
  for (bool archiveHasThem : {true, false}) {
    SCOPED_TRACE(archiveHasThem);
    Target t(Layout::Item);
    // The live row has values of its own but no name. This lets the two cases tell a column that
    // is carried over from one that is left alone.
    t.app.add({"student0", {"stu_no", "stu_pnt", "pnt_key", "judgeReport"}, {{"S01", 1.0, "K0", "old report"}}});
    t.archive = backuptest::makeArchive(t.app.root() + "/total", "S01", Layout::Item,
                                        {{"stu_exm", {"stu_no"}, {{"S01"}}},
                                         {"student0",
                                          {"stu_no", "stu_name", "stu_pnt", "pnt_key", "judgeReport"},
                                          {{"S01", "甲", 85.5, "K1", "report"}}}},
                                        true, {});
    if (!archiveHasThem) {
      auto db = platform::db::Connection::openFile(t.app.root() + "/total/S01/question.mdb", fixtures::kPassword);
      // The columns are removed from the unpacked database, which is then packed again as an
      // archive without them.
      for (const char* c : {"stu_pnt", "pnt_key", "judgeReport"})
        db.execute(QString("alter table student0 drop column %1").arg(c));
      // Closed explicitly because packing follows in the same block; the archiver must find the
      // finished file.
      db.close();
      fixtures::runArchiver({"a", "moveS01.dat", "S01"}, t.app.root() + "/total");
    }
    t.ui.answer(MsgResult::Yes);
    backup::RestoreCandidateData(t.archive, t.gcstrStuNo);
    EXPECT_EQ(t.ui.texts(), QStringList({kQuestion, kSuccess}));
    // The name 甲 arrives in both cases. Total, code and report change from 1, K0 and old report to
    // 85.5, K1 and report only if the archive has these columns; a missing column must not be
    // written as Null.
    EXPECT_EQ(t.rows("select stu_name, stu_pnt, pnt_key, judgeReport from student0 where stu_no = 'S01'"),
              QStringList({archiveHasThem ? "甲|85.5|K1|report" : "甲|1|K0|old report"}));
  }
}

}  // namespace
