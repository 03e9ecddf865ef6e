/*
 * Builds the workstation for each operation and decides what must be true of it after a run. A
 * scenario pairs a station, holding databases, answer files and peers, with a snapshot taken
 * before the run and a check that returns a list of broken rules, empty when nothing broke. The
 * scenario template hides the station's type and tells each check whether the expected box
 * appeared. A run can stop at any step, so the checks accept the old state and the finished one,
 * and demand the finished one only after that box. The same station serves the redo, after
 * cutPeer, restartPeer and beforeRedo have prepared it.
 */
#include "tests/crash/crash_stations.h"

#include "common/connection_text.h"
#include "common/server_pages.h"
#include "common/settings.h"
#include "platform/folder_depth.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/full_disk.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/samba_peer.h"
#include "tests/support/web_peer.h"
#include "tests/tool/backup/backup_fixture.h"
#include "tests/tool/handin/rejudge_station.h"
#include "tests/updater/updater_support.h"
#include "tool/handin/handin_file.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace crashtest {
namespace {

using fixtures::Layout;
using fixtures::Rows;
using platform::db::Value;

// The candidate that most stations work on. The hand-in stations use 512 and 777 instead, so their
// calls to candidateRows must name the candidate and not rely on the default argument.
const QString kStu = QStringLiteral("S01");

QString answerRoot(const fixtures::App& app) { return app.drive() + "/CZKT"; }

// A candidate's rows in the tables that travel, one text each ("" for a table the database lacks).
QStringList candidateRows(const fixtures::App& app, const QString& db, const QString& stuNo = kStu) {
  // Each query has a fixed order, because refusedWhole compares whole lists with each other. Log
  // rows beginning with voziviz are left out, so one of them written or removed during a run does
  // not count as a difference.
  static const std::pair<const char*, const char*> kTables[] = {
      {"result", "select qst_no, rst_asw from result where stu_no = ? order by qst_no"},
      {"stu_exm", "select exm_no from stu_exm where stu_no = ? order by exm_no"},
      {"student0", "select stu_name from student0 where stu_no = ? order by stu_name"},
      {"log", "select log_cmt from log where stu_no = ? and log_cmt not like 'voziviz%' order by log_cmt"},
  };
  QStringList out;
  for (const auto& [table, sql] : kTables) {
    // A query that throws adds no row, and the tables after it are still read. A database that
    // cannot be read at all therefore gives an empty list, which a check then reports as lost rows
    // when the snapshot had some.
    try {
      // The table's name in front keeps equal texts of different tables apart, and lets the checks
      // pass over log rows with startsWith("log:").
      for (const QString& row : rowsOf(app, db, sql, {stuNo})) out << QString(table) + ':' + row;
    } catch (...) {}
  }
  return out;
}

// Each entry carries the relative path and the digest, so a file whose content changed no longer
// matches its old entry and is reported like a missing one. Relative paths also let a live answer
// folder be compared directly with an extracted one.
QStringList answerFiles(const QString& folder) {
  QStringList out;
  for (const QString& f : filesWithContent(folder)) out << "file:" + f;
  return out;
}

// Answer files that take some time to copy and pack.
void writeAnswers(const QString& folder, int count, int size) {
  // One block of noise serves all the files; the index appended below makes each content, and so
  // each digest, different. File 3 becomes q3/answer3.docx and ends with the digit 3.
  const QByteArray noise = testsupport::noiseBytes(size);
  for (int i = 0; i < count; ++i)
    testsupport::writeFile(folder + QString("/q%1/answer%1.docx").arg(i), noise + QByteArray::number(i));
}

// Makes count rows in the order of kResultColumns. The question number is padded to four digits,
// so ordering by text is also ordering by number: with answer "a", row 7 gets qst_no 0007 and
// rst_asw a7.
std::vector<std::vector<Value>> resultRows(const QString& stuNo, int count, const QString& answer) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({stuNo, QString("%1").arg(i, 4, 10, QChar('0')), answer + QString::number(i), 1.0, "E1", 0, 0});
  return rows;
}

// The order is shared with resultRows and with the rows RestoreStation writes out by hand. A
// column added or moved here must be added or moved there too.
const QStringList kResultColumns{"stu_no", "qst_no", "rst_asw", "rst_pnt", "exm_no", "rst_judged", "rst_upload"};

// Turns functions on a concrete station S into a Scenario that knows only Station. S must be
// default constructible, because make calls it without arguments; that is why the variants of a
// station with options are small derived types.
template <class S>
Scenario scenario(const QString& name, const QString& success, std::function<QStringList(const S&)> snapshot,
                  std::function<QStringList(const S&, const QStringList&, bool, const ChildRun&)> check) {
  return Scenario{name, [] { return std::unique_ptr<Station>(new S); }, success,
                  [check, success](const Station& st, const QStringList& before, const ChildRun& run) {
                    // The cast is not checked at run time. It holds as long as the station passed
                    // in came from the make function of this same scenario. The box test is done
                    // here once, so each check receives it as a plain bool.
                    return check(static_cast<const S&>(st), before, run.showed(success), run);
                  },
                  [snapshot](const Station& st) { return snapshot(static_cast<const S&>(st)); }};
}

// The examining candidate S01 in one attempt with 400 answers and 20 answer files; S02 stays.
void addExaminingCandidate(const fixtures::App& a) {
  // The rows read back by candidateRows do not contain the candidate's number, so the answers
  // differ by letter: a0 to a399 for S01 and b0 to b19 for S02.
  a.add({"result", kResultColumns, resultRows(kStu, 400, "a")});
  a.add({"result", kResultColumns, resultRows("S02", 20, "b")});
  a.add({"stu_exm",
         {"stu_no", "exm_no", "exm_type", "exm_leftminutes", "exm_starttime"},
         {{kStu, "E1", 1, 30, "2026/12/21 09:00:00"}, {"S02", "E1", 1, 20, "2026/12/21 08:00:00"}}});
  a.add({"student0", {"stu_no", "stu_name", "test_id"}, {{kStu, "甲", "T1"}, {"S02", "乙", "T1"}}});
  a.add({"log", {"stu_no", "log_time", "log_cmt"}, {{kStu, "2026/12/21 08:00:00", "one"}}});
  a.add({"exam", {"exm_no", "test_id"}, {{"E1", "T1"}}});
  writeAnswers(answerRoot(a) + "/" + kStu, 20, 64 * 1024);
}

// Backup of the examining candidate.
struct BackupStation : Station {
  fixtures::App a{fixtures::AppOptions().in(Layout::Item).withLog()};
  BackupStation() {
    addExaminingCandidate(a);
    // The output folder exists before the run, so the operation starts with an empty folder to
    // write its archive into. The check later looks there for moveS01.dat.
    QDir().mkpath(arg());
  }
  const fixtures::App& app() const override { return a; }
  QString arg() const override { return a.root() + "/out"; }
  QStringList outputFolders() const override { return {arg()}; }
};

// Backup moves a candidate from the live database into an archive. The check lets each item be in
// either place, and lets S01's rows be gone from the live database only when a whole archive holds
// them.
Scenario backupScenario() {
  return scenario<BackupStation>(
      "backup", "考生答题数据备份成功！",
      [](const BackupStation& s) {
        // With what the station adds, this gives 403 entries for S01 (400 results and one row in
        // each of the three other tables), 22 for S02, who has no log row, and 20 files.
        return candidateRows(s.a, s.a.questionDb()) + candidateRows(s.a, s.a.questionDb(), "S02") +
               answerFiles(answerRoot(s.a));
      },
      [](const BackupStation& s, const QStringList& before, bool succeeded, const ChildRun&) {
        QStringList broken;
        QStringList kept = candidateRows(s.a, s.a.questionDb()) + candidateRows(s.a, s.a.questionDb(), "S02") +
                           answerFiles(answerRoot(s.a));
        const QString archive = s.arg() + "/move" + kStu + ".dat";
        // Becomes true only after the archive has been extracted without an error. No archive at
        // all is no breach by itself, since a run may stop before it is made; the loss test and
        // the success test below decide whether it matters.
        bool whole = false;
        if (QFileInfo::exists(archive)) {
          QTemporaryDir dir;
          const QString why = extractArchive(archive, dir.path() + "/x");
          if (!why.isEmpty()) {
            broken << "a partial archive under its final name: " + why;
          } else {
            whole = true;
            // The archive holds S01/question.mdb and S01/CZKT, so its rows and files are read with
            // the same functions as the live ones and give the same texts. What was archived then
            // counts as kept even if it is gone from the workstation.
            kept += candidateRows(s.a, dir.path() + "/x/" + kStu + "/question.mdb");
            kept += answerFiles(dir.path() + "/x/" + kStu + "/CZKT");
          }
        }
        // A run stopped between finishing the archive and deleting the rows leaves both copies,
        // which passes. An item found in neither place is lost.
        for (const QString& item : before)
          if (!kept.contains(item)) broken << "lost " + item;
        if (succeeded && !whole) broken << "success without a whole archive";
        if (succeeded) {
          // Log rows may stay or be written after the backup. A row of any other table for S01
          // means the candidate was not moved although the box said so.
          for (const QString& row : candidateRows(s.a, s.a.questionDb()))
            if (!row.startsWith("log:")) broken << "success with a row still here: " + row;
        }
        // Keeps the first eight messages, so a run that lost all 400 answers does not bury the
        // results of the other runs.
        return broken.mid(0, 8);
      });
}

// What a restore's archive holds besides its rows and answers, and where the answers go.
enum class Archive {
  Plain,
  NestedTooDeep,  // an answer nested deeper than the extraction writes; a plain one for the redo
  RowRefused,     // a question number longer than the live column
  NullYesNo,      // made before the Yes/No columns became NOT NULL: NULL in rst_judged
};
// Used as a template argument of SmallRestoreStation, so it has to stay a type the language allows
// there: public members of simple types. A QString member, for example, would stop those aliases
// from compiling.
struct RestoreOptions {
  // The row count also picks the size of the archived files: 400 rows go with 64 KiB each, any
  // other count with 16 KiB, which keeps the small variants short.
  int rows = 400, files = 20;
  Archive archive = Archive::Plain;
  bool linked = false;  // the answer folder is a link to a folder on another filesystem
  bool fuse = false;    // the application folder is a FUSE mount
};

// Kept apart from the scenario's own success text, because restoreDeep and restoreRefused expect
// another box. Their checks need this constant to notice a restore that claims success when it
// must not.
const QString kRestored = QStringLiteral("答题数据恢复成功，可以继续考试！");
// Sixty characters. The constructor uses it as a question number, sorts the archived rows by it,
// and leaves it out of judged by asking for numbers shorter than 20 characters.
const QString kTooLong(60, 'q');

// Restore: a move archive of S01 with 400 answers and 20 files onto a workstation where S01
// answered two questions and S02 finished.
struct RestoreStation : Station {
  fixtures::App a{fixtures::AppOptions().in(Layout::Item).withLog()};
  RestoreOptions o;
  QString archive, good;  // good: the redo's, after a refused one
  // With 4 rows this list has 7 entries: four results and one row each of stu_exm, student0 and
  // log. The check counts how many of them are live and accepts none or all.
  QStringList archived;   // the archive's rows of S01 the live table takes, as candidateRows gives them
  QStringList refused;    // the one it does not
  QStringList judged;     // "qst_no|rst_judged" of the archive's rows, NULL read as No
  QStringList archivedFiles;
  QStringList oldRows;   // of S01 before the restore
  QStringList oldFiles;  // the answer folder's before the restore
  // Placed in the roomy folder named by EW_CRASH_ROOM, or in the default temporary folder when
  // that variable is not set. It is made for every variant, but holds the answers only when linked
  // is set.
  QTemporaryDir elsewhere{qEnvironmentVariable("EW_CRASH_ROOM", QDir::tempPath()) + "/ew-answers-XXXXXX"};
  // Declared after the application and the other folder, so it is also destroyed before them. It
  // stays null unless the FUSE variant is chosen.
  std::unique_ptr<testsupport::FuseMount> mount;
  // Set by beforeRedo. It makes arg() hand out the good archive where there is one, and makes
  // restoreCheck judge the deep variant as a normal restore and no longer as a refusal.
  bool redo = false;

  // The order matters: first the live data, then the record of that old state, then the archive
  // with the lists of what it holds, and the mount at the very end. The checks compare against
  // these lists, so each must be taken while its source still exists and before the next step
  // changes it.
  explicit RestoreStation(RestoreOptions options = {}) : o(options) {
    // S01's old question is 9001, outside the archived range that starts at 0000, so an old row
    // and an archived one cannot be mistaken for each other.
    a.add({"result",
           kResultColumns,
           {{kStu, "9001", "old", 1.0, "E1", 0, 0}, {"S02", "0001", "other", 1.0, "E1", -1, -1}}});
    a.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"S02", "E1", "2026/12/21 09:00:00"}}});
    if (o.linked) {
      // The folder has to go first, because a link cannot be created under a name that is taken.
      // The link points at a folder that does not exist yet; writing old.txt below creates it.
      QDir(answerRoot(a)).removeRecursively();
      if (!QFile::link(answers(), answerRoot(a))) throw std::runtime_error("no link at the answer folder");
    }
    testsupport::writeFile(answers() + "/old.txt", "old");
    testsupport::writeFile(answers() + "/q1/old.docx", testsupport::noiseBytes(4096));
    // Both lists describe the state before the restore. They are the exact state a refused archive
    // must leave, and the files are also one of the two answer sets the check accepts at any step.
    oldFiles = answerFiles(answers());
    oldRows = candidateRows(a, a.questionDb());
    const QString work = a.root() + "/made";
    const QString db = work + "/" + kStu + "/question.mdb";
    fixtures::makeDatabase(db, fixtures::Database::Question, Layout::Item);
    fixtures::makeLogTable(db);
    // Both variants need a looser result table than the fixture's: qst_no as text takes the 60
    // characters, and rst_judged takes NULL. The table is replaced before any row is inserted, and
    // the connection closes at the end of this block, before the inserts open the file again.
    if (o.archive == Archive::RowRefused || o.archive == Archive::NullYesNo) {
      auto c = platform::db::Connection::openFile(db, fixtures::kPassword);
      c.execute("drop table result");
      c.execute(
          "create table result (rst_id integer identity(1,1) primary key, stu_no varchar(50), qst_no text, "
          "rst_asw text, rst_pnt double, exm_no varchar(20), rst_judged integer, rst_upload integer)");
    }
    // The refused row goes into the middle, so good rows stand on both sides of it. With 4 rows it
    // is inserted at index 2, after 0001 and before 0002.
    auto rows = resultRows(kStu, o.rows, "r");
    if (o.archive == Archive::RowRefused)
      rows.insert(rows.begin() + o.rows / 2, {kStu, kTooLong, "bad", 1.0, "E1", 0, 0});
    fixtures::insert(db, {"result", kResultColumns, rows});
    // Overwrites the zeros just inserted. Numbered from 1 in insertion order, rows 0000 and 0002
    // get -1 and rows 0001 and 0003 get NULL, so both kinds are met in a four-row archive.
    if (o.archive == Archive::NullYesNo)
      platform::db::Connection::openFile(db, fixtures::kPassword)
          .execute("update result set rst_judged = case when rst_id % 2 = 0 then null else -1 end");
    fixtures::insert(db, {"stu_exm", {"stu_no", "exm_no", "exm_leftminutes"}, {{kStu, "E1", 10}}});
    fixtures::insert(db, {"student0", {"stu_no", "stu_name", "test_id"}, {{kStu, "甲", "T1"}}});
    fixtures::insert(db, {"log", {"stu_no", "log_time", "log_cmt"}, {{kStu, "t", "packed log"}}});
    writeAnswers(work + "/" + kStu + "/CZKT", o.files, o.rows == 400 ? 64 * 1024 : 16 * 1024);
    // Sorts the rows while the unpacked database is still there. Only a row with the long question
    // number goes to refused; the others must all arrive if any does.
    for (const QString& row : candidateRows(a, db)) (row.contains(kTooLong) ? refused : archived) << row;
    // NULL is read as 0 here, so a restored row with 0 matches an archived NULL. The length
    // condition leaves out the long question number, which is not expected in the live table.
    judged = rowsOf(a, db,
                    "select qst_no, ifnull(rst_judged, 0) from result where stu_no = ? and length(qst_no) < 20 "
                    "order by qst_no",
                    {kStu});
    // Taken before the deep file is added, so in the deep variant the list describes the good
    // archive, which is the one the redo restores.
    archivedFiles = answerFiles(work + "/" + kStu + "/CZKT");
    archive = work + "/move" + kStu + ".dat";
    // Packs the same folder twice. The first archive is moved away as the good one, so the second
    // pack starts a new file; only that second one contains the path that is too deep.
    if (o.archive == Archive::NestedTooDeep) {
      fixtures::runArchiver({"a", "move" + kStu + ".dat", kStu}, work);
      good = a.root() + "/good/move" + kStu + ".dat";
      // The target folder has to exist, because QFile::rename does not create it.
      QDir().mkpath(a.root() + "/good");
      QFile::rename(archive, good);
      QStringList nested;
      for (int i = 0; i < platform::kMaxFolderDepth + 1 - 3; ++i) nested << "d";
      testsupport::writeFile(work + "/" + kStu + "/CZKT/" + nested.join('/') + "/f.txt", "deep");
    }
    fixtures::runArchiver({"a", "move" + kStu + ".dat", kStu}, work);
    // Only the archive remains for the operation to read; the rows and answers it was made from
    // are no longer lying beside it.
    QDir(work + "/" + kStu).removeRecursively();
    if (o.fuse) {
      // The folder's content moves beneath the mount, which takes the folder's place.
      const QString own = a.root() + "/.app-own";
      // Frees the application folder's name by moving its content aside, then makes an empty
      // folder there as the mount point. This comes last, so everything above was built on the
      // plain folder.
      if (!QDir().rename(a.app(), own) || !QDir().mkdir(a.app())) throw std::runtime_error("no folder for the mount");
      mount = std::make_unique<testsupport::FuseMount>(own, a.app());
    }
  }
  // Releases the mount while the application whose folder it covers still exists.
  ~RestoreStation() override { mount.reset(); }
  const fixtures::App& app() const override { return a; }
  // Only the deep variant has a good archive. In all the others the redo is given the same archive
  // as the first run.
  QString arg() const override { return redo && !good.isEmpty() ? good : archive; }
  void beforeRedo() override { redo = true; }
  // What is written through the mount lands in the folder beneath it, so that folder changes too
  // and has to be allowed.
  QStringList outputFolders() const override { return mount ? QStringList{mount->own()} : QStringList(); }
  // Where the answers are: the link's target when the answer folder is a link.
  QString answers() const { return o.linked ? elsewhere.path() + "/answers" : answerRoot(a); }
};

// The archive refused whole: nothing of it arrives, and tmp is emptied for the next restore.
QStringList refusedWhole(const RestoreStation& s, const ChildRun& run) {
  QStringList broken;
  // Compares for equality, so an added row breaks the rule as well as a missing or altered one.
  if (candidateRows(s.a, s.a.questionDb()) != s.oldRows) broken << "the refused archive changed the candidate's rows";
  if (answerFiles(s.answers()) != s.oldFiles) broken << "the refused archive changed the answer folder";
  if (run.showed(kRestored)) broken << "success for an archive nested too deep";
  // Cleaning tmp is demanded only of a child that was not killed and got as far as showing a box.
  // A killed one had no chance to clean up. Hidden entries count as leftovers too.
  if (!run.killed && !run.boxes.isEmpty() &&
      !QDir(s.a.path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    broken << "tmp keeps what the refused archive left";
  return broken;
}

// Judges S01 against the lists recorded in the station, because both the old and the restored
// state are allowed for that candidate. The snapshot in before holds only S02's rows, which must
// be unchanged whatever happens.
QStringList restoreCheck(const RestoreStation& s, const QStringList& before, bool succeeded, const ChildRun& run) {
  QStringList broken;
  const QStringList others = candidateRows(s.a, s.a.questionDb(), "S02");
  for (const QString& item : before)
    if (!others.contains(item)) broken << "lost another candidate's " + item;
  if (s.o.linked && !QFileInfo(answerRoot(s.a)).isSymLink()) broken << "the answer folder's link is gone";
  // The first run of the deep variant ends here with its own rules: nothing may arrive. The redo
  // goes on to the rules of a normal restore, with the good archive.
  if (s.o.archive == Archive::NestedTooDeep && !s.redo) return broken + refusedWhole(s, run);
  // After the refused archive, a good one restores.
  if (s.o.archive == Archive::NestedTooDeep && !run.showed(kRestored))
    broken << "the good archive after the refused one did not restore";
  const QStringList live = candidateRows(s.a, s.a.questionDb());
  // The merge must be all or nothing, and the log row counts as well. In a small variant 0 or 7
  // rows pass, while 3 would be reported as half-merged. S01's older rows do not enter the count.
  int merged = 0;
  for (const QString& row : s.archived) merged += live.contains(row) ? 1 : 0;
  if (merged != 0 && merged != s.archived.size())
    broken << QString("half-merged: %1 of %2 archived rows").arg(merged).arg(s.archived.size());
  for (const QString& row : s.refused)
    if (live.contains(row)) broken << "a row the live table refuses is there: " + row;
  const QStringList files = answerFiles(s.answers());
  // Extra files do no harm, only missing ones count. A folder with old.txt but without
  // q1/old.docx, and with one of two new answers, holds neither set and is reported.
  const auto holdsAll = [](const QStringList& in, const QStringList& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const QString& f) { return in.contains(f); });
  };
  // The answers are swapped whole: at every step the folder holds the old answers or the
  // archive's, never a part of either.
  if (!holdsAll(files, s.oldFiles) && !holdsAll(files, s.archivedFiles))
    broken << "the answer folder holds neither its old answers nor the archive's whole";
  // One refused row rules out the plain success box even if everything else arrived. That restore
  // has to end with the box naming the row.
  if (!s.refused.isEmpty() && run.showed(kRestored)) broken << "success with a row refused";
  // For restoreRefused the expected box is the one naming the refused row, so this branch then
  // demands that all the other rows and all the files arrived despite it.
  if (succeeded) {
    if (merged != s.archived.size()) broken << "success without the archive's rows";
    for (const QString& f : s.archivedFiles)
      if (!files.contains(f)) broken << "success without the answer " + f;
    // Question 9001 is left out because it was on the workstation before the restore and is not in
    // judged. Both queries order by qst_no, so the lists can be compared whole.
    if (s.o.archive == Archive::NullYesNo &&
        rowsOf(s.a, s.a.questionDb(),
               "select qst_no, rst_judged from result where stu_no = ? and qst_no <> '9001' "
               "order by qst_no",
               {kStu}) != s.judged)
      broken << "success with rst_judged other than the archive's, NULL as No";
    // A copy made beside the answers is gone once they are in.
    const QFileInfo folder(s.answers());
    // The parent folder must list exactly one name, CZKT for the plain variant or answers behind
    // the link. Any second entry, hidden or not, breaks the rule.
    if (QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) !=
        QStringList{folder.fileName()})
      broken << "success with a copy left beside the answer folder";
  }
  // Holds for each run, broken or not: the archive is input, and the redo or another attempt
  // depends on it.
  if (!archiveIsWhole(s.arg())) broken << "the archive given was damaged";
  return broken.mid(0, 8);
}

template <class S>
Scenario restoreScenario(const QString& name, const QString& success = kRestored) {
  // The snapshot leaves S01 out on purpose of the rules above: that candidate's rows may change,
  // while S02's may not.
  return scenario<S>(
      name, success, [](const S& s) { return candidateRows(s.a, s.a.questionDb(), "S02"); },
      [](const S& s, const QStringList& before, bool succeeded, const ChildRun& run) {
        return restoreCheck(s, before, succeeded, run);
      });
}

// The rows of the data the restore meets besides the plain archive: few rows and files, so
// that every step is faulted.
template <RestoreOptions O>
struct SmallRestoreStation : RestoreStation {
  // Passes the options in as a type, which gives scenario a station it can build without
  // arguments.
  SmallRestoreStation() : RestoreStation(O) {}
};
using LinkedRestoreStation = SmallRestoreStation<RestoreOptions{.rows = 4, .files = 2, .linked = true}>;
using DeepRestoreStation =
    SmallRestoreStation<RestoreOptions{.rows = 4, .files = 2, .archive = Archive::NestedTooDeep}>;
using RefusedRestoreStation =
    SmallRestoreStation<RestoreOptions{.rows = 4, .files = 2, .archive = Archive::RowRefused}>;
using NullRestoreStation = SmallRestoreStation<RestoreOptions{.rows = 4, .files = 2, .archive = Archive::NullYesNo}>;
using FuseRestoreStation = SmallRestoreStation<RestoreOptions{.rows = 4, .files = 2, .fuse = true}>;

// A hand-in file under a final name is whole, with the archive password.
void checkHandInFile(QStringList& broken, const QString& file, bool required) {
  // A missing file is a breach only when the run claimed success. A file that exists has to open
  // with the archive password in either case, so a run stopped halfway must not leave one under
  // this name.
  if (!QFileInfo::exists(file)) {
    if (required) broken << "success without " + QFileInfo(file).fileName();
    return;
  }
  if (!archiveIsWhole(file, common::Settings::archivePassword()))
    broken << "a partial hand-in file under its final name: " + QFileInfo(file).fileName();
}

// Regeneration of the examining candidate's hand-in file: judged through the stand-in, packed
// into databak.
struct RegenerateStation : Station {
  rejudgetest::Station s{Layout::Item};
  RegenerateStation() {
    s.exam(s.app.questionDb(), kStu, "17", false);
    s.items(s.app.questionDb(), kStu, "17",
            {{"Q1", 1, "A", 5, "a"},
             {"Q2", 22, "W1\\a.docx", 10},
             {"Q3", 22, "W2\\b.docx", 10},
             {"Q4", 22, "W3\\c.docx", 10},
             {"Q5", 22, "W4\\d.docx", 10}});
    // Four answers of 512 KiB, one for each file question above, each ending with its own path so
    // that their digests differ.
    for (const char* f : {"W1/a.docx", "W2/b.docx", "W3/c.docx", "W4/d.docx"})
      s.answerFile(f, testsupport::noiseBytes(512 * 1024) + f);
  }
  const fixtures::App& app() const override { return s.app; }
  QString file() const { return s.app.path("databak/" + kStu + "-17.dat"); }
  // Judging writes scores and judge texts into the rows; the rows themselves stay.
  QStringList questions() const {
    return rowsOf(s.app, s.app.questionDb(), "select qst_no from result where stu_no = ? order by qst_no", {kStu});
  }
};

// The rows must survive judging by question number only, while the answer files must stay exactly
// as they were. The hand-in file is tested on each run and required after success.
Scenario regenerateScenario() {
  return scenario<RegenerateStation>(
      "regenerate", "手动交卷文件生成成功,开始交卷！",
      [](const RegenerateStation& s) { return s.questions() + answerFiles(s.s.answers()); },
      [](const RegenerateStation& s, const QStringList& before, bool succeeded, const ChildRun&) {
        QStringList broken;
        // Question rows are bare numbers such as Q2 and files begin with "file:", so the two kinds
        // can share one list.
        const QStringList now = s.questions() + answerFiles(s.s.answers());
        for (const QString& item : before)
          if (!now.contains(item)) broken << "lost " + item;
        checkHandInFile(broken, s.file(), succeeded);
        return broken.mid(0, 8);
      });
}

// Second judging of a hand-in file made elsewhere, on a workstation with no exam open.
struct RejudgeStation : Station {
  rejudgetest::Station s{Layout::Item};
  QString input;
  QByteArray inputBytes;
  RejudgeStation() {
    s.answerFile("old.txt", "answers of this workstation");
    const QString folder = s.app.path("made");
    const QString db = folder + "/question.mdb";
    // This database belongs to the hand-in file and not to the workstation's application. It is
    // filled, packed and then deleted with its folder, so the operation can get the exam only from
    // the packed file.
    fixtures::makeDatabase(db, fixtures::Database::Question, Layout::Item,
                           {{"qtype", {"type_id", "type_name"}, {{22, "Word"}, {23, "Excel"}}}});
    s.exam(db, kStu, "17");
    s.items(db, kStu, "17", {{"Q1", 1, "A", 5, "a"}, {"Q2", 22, "W1\\a.docx", 10}, {"Q3", 22, "W2\\b.docx", 10}});
    testsupport::writeFile(folder + "/" + kStu + "_17/W1/a.docx", testsupport::noiseBytes(512 * 1024));
    testsupport::writeFile(folder + "/" + kStu + "_17/W2/b.docx", testsupport::noiseBytes(512 * 1024) + "b");
    handin::PackHandInFile(s.app.path("rar.exe"), folder, kStu, "17");
    input = s.app.root() + "/incoming/" + kStu + "-17.dat";
    QDir().mkpath(s.app.root() + "/incoming");
    // The packed file comes out in the working folder and is moved to incoming before that folder
    // is removed; the other way round the input would be lost.
    QFile::rename(folder + "/" + kStu + "-17.dat", input);
    QDir(folder).removeRecursively();
  }
  const fixtures::App& app() const override { return s.app; }
  QString arg() const override { return input; }
  QString file() const { return s.app.path("databak/twice/" + kStu + "-17.dat"); }
};

// The snapshot is empty, since the rule here concerns the result alone: S01-17.dat under
// databak/twice is whole whenever it exists, and exists after success.
Scenario rejudgeScenario() {
  return scenario<RejudgeStation>(
      "rejudge", "二次评分交卷文件生成成功！", [](const RejudgeStation&) { return QStringList(); },
      [](const RejudgeStation& s, const QStringList&, bool succeeded, const ChildRun&) {
        QStringList broken;
        checkHandInFile(broken, s.file(), succeeded);
        return broken.mid(0, 8);
      });
}

// Answer material of the item layout: 30 stored question files into a chosen folder.
struct MaterialStation : Station {
  fixtures::App a;
  MaterialStation() {
    std::vector<std::vector<Value>> questions, results, files;
    // Gives 30 questions with one stored file of 128 KiB each, 3.75 MiB in all. Question 7 is Q7
    // and its file is Q7/a7.docx; the result row ties the question to S01 so that it belongs to
    // that candidate's material.
    for (int i = 0; i < 30; ++i) {
      const QString q = QString("Q%1").arg(i);
      questions.push_back({q, 21, "d" + q});
      results.push_back({kStu, q, "E1"});
      files.push_back({q, QString("%1/a%2.docx").arg(q).arg(i), 1, Value::blob(testsupport::noiseBytes(128 * 1024))});
    }
    a.add({"question", {"qst_no", "qst_type", "qst_dir"}, questions});
    a.add({"result", {"stu_no", "qst_no", "exm_no"}, results});
    // The file contents go into the separate file database, while questions and results are in the
    // main one. The operation has to bring the two together by qst_no.
    a.add(a.fileDataDb(), {"FileConTentS", {"qst_no", "filepath", "file_type", "FileContent"}, files});
    testsupport::writeFile(arg() + "/keep.txt", "staff file");
  }
  const fixtures::App& app() const override { return a; }
  QString arg() const override { return a.root() + "/chosen"; }
  QStringList outputFolders() const override { return {arg()}; }
};

Scenario materialScenario() {
  return scenario<MaterialStation>(
      "material", "答题文件夹生成成功！", [](const MaterialStation&) { return QStringList(); },
      [](const MaterialStation& s, const QStringList&, bool succeeded, const ChildRun&) {
        QStringList broken;
        if (testsupport::readFile(s.arg() + "/keep.txt") != "staff file")
          broken << "a file beside the material changed";
        if (succeeded) {
          // Counts only below the candidate's own folder, so keep.txt beside it is not included.
          // Without the success box any number of files is accepted, because an unfinished folder
          // makes no claim to be complete.
          const int written = filesWithContent(s.arg() + "/" + kStu).size();
          if (written != 30) broken << QString("success with %1 of 30 files").arg(written);
        }
        return broken;
      });
}

// The stations that talk to the scripted web server: replies queued again for the redo, or a
// new server when the first was cut.
struct WebStation : Station {
  explicit WebStation(testsupport::WebPeer::Options o = {}) : options(o) {}
  // Has to stay above peer, whose initializer reads it; members are initialized in the order they
  // are declared.
  testsupport::WebPeer::Options options;
  std::unique_ptr<testsupport::WebPeer> peer = std::make_unique<testsupport::WebPeer>(options);
  // The derived constructors call this and pointAtPeer themselves. The base constructor cannot,
  // because the derived part does not exist yet while it runs.
  virtual void queueReplies() = 0;
  virtual void pointAtPeer() = 0;
  void cutPeer() override { peer->stop(); }
  // A server that still runs is kept. A new one may listen elsewhere, so client.ini is written
  // again before the redo starts. The replies are queued in both cases, because the first run may
  // have used them up.
  void restartPeer() override {
    if (!peer->running()) {
      peer = std::make_unique<testsupport::WebPeer>(options);
      pointAtPeer();
    }
    queueReplies();
  }
};

// The problem report of workstation 08 of room 101.
struct ReportStation : WebStation {
  fixtures::App a;
  // The peer keeps only the size and digest of the upload: the disk under it is small.
  ReportStation() : WebStation(testsupport::WebPeer::Options{.tls = false, .bodyLogLimit = 0}) {
    // Room and workstation number end up in the name of the report's archive, which the check
    // expects as bak_101_08.dat.
    a.add(a.projectDb(), {"computerInfo", {"testroomno", "wsNo"}, {{"101", "08"}}});
    writeAnswers(answerRoot(a) + "/S01", 10, 128 * 1024);
    pointAtPeer();
    queueReplies();
  }
  void pointAtPeer() override { a.write("client.ini", ("[initInfo]\r\nserver=" + peer->url("") + "\r\n").toUtf8()); }
  void queueReplies() override { peer->queue(common::pages::kProblemData, {200, {}, "yes"}); }
  const fixtures::App& app() const override { return a; }
  QStringList outputFolders() const override { return {a.root() + "/vevezudirU_bak"}; }
};

// The report only copies, so each answer file must still be there unchanged, whether or not the
// upload went through. The archive in the _bak folder may be absent after a broken run, but not
// partial.
Scenario reportScenario() {
  return scenario<ReportStation>(
      "report", "备份文件上传成功", [](const ReportStation& s) { return answerFiles(answerRoot(s.a)); },
      [](const ReportStation& s, const QStringList& before, bool succeeded, const ChildRun&) {
        QStringList broken;
        const QStringList now = answerFiles(answerRoot(s.a));
        for (const QString& item : before)
          if (!now.contains(item)) broken << "lost " + item;
        const QString archive = s.a.root() + "/vevezudirU_bak/bak_101_08.dat";
        if (QFileInfo::exists(archive) && !archiveIsWhole(archive))
          broken << "a partial report archive under its final name";
        if (succeeded && !QFileInfo::exists(archive)) broken << "success without the archive";
        return broken;
      });
}

// The cloud change of S01 from workstation 08 to 15.
struct ChangeStation : WebStation {
  struct {
    fixtures::App app{fixtures::AppOptions().in(Layout::Item).withLog()};
  } w;
  ChangeStation() {
    addExaminingCandidate(w.app);
    pointAtPeer();
    queueReplies();
  }
  void pointAtPeer() override {
    w.app.write("client.ini", ("[initInfo]\r\nserver=" + peer->url("") + "\r\nproid=P1\r\n").toUtf8());
  }
  // One run needs both replies: the upload is acknowledged first, then the change of workstation
  // is confirmed.
  void queueReplies() override {
    peer->queue(common::pages::kUpFile, {200, {}, "yes"});
    peer->queue(common::pages::kChangeWsNo,
                {200, {{"Content-Type", "text/xml; charset=utf-8"}}, "<root><error>换机成功</error></root>"});
  }
  const fixtures::App& app() const override { return w.app; }
  QString arg() const override { return "15"; }
  // The copy the workstation keeps of what it sent. Once S01's rows are deleted here, this file is
  // where the check looks for them.
  QString kept() const { return w.app.path("databak/upvoziviz/move" + kStu + ".dat"); }
};

Scenario changeScenario() {
  return scenario<ChangeStation>(
      "change", "考生答题数据网络换机完成！",
      [](const ChangeStation& s) { return candidateRows(s.w.app, s.w.app.questionDb()); },
      [](const ChangeStation& s, const QStringList& before, bool succeeded, const ChildRun& run) {
        QStringList broken;
        // As with the backup, a row may be live or in the kept copy. The copy counts only if it
        // extracts; a damaged one is reported, and rows found nowhere else then show up as lost
        // too.
        QStringList kept = candidateRows(s.w.app, s.w.app.questionDb());
        if (QFileInfo::exists(s.kept())) {
          QTemporaryDir dir;
          const QString why = extractArchive(s.kept(), dir.path() + "/x");
          if (why.isEmpty()) kept += candidateRows(s.w.app, dir.path() + "/x/" + kStu + "/question.mdb");
          else broken << "a partial kept copy under its final name: " + why;
        }
        for (const QString& item : before)
          if (!kept.contains(item)) broken << "lost " + item;
        // The server moved the candidate: a delete that the full disk refuses is skipped.
        if (succeeded && !run.diskFull) {
          for (const QString& row : candidateRows(s.w.app, s.w.app.questionDb()))
            if (!row.startsWith("log:")) broken << "success with a row still here: " + row;
        }
        return broken.mid(0, 8);
      });
}

// A manual hand-in of candidate 512's file 512-17.dat, over HTTP, to a share or over FTP.
enum class Transport { Http, Share, Ftp };

// Builds the hand-in file in its own database, packs it, and then starts the receiver for the
// chosen transport. The live database knows 512 with a finished attempt at exam 16 and one answer
// for exam 17, the exam handed in; 777 is a bystander whose rows must stay.
struct HandInStation : WebStation {
  explicit HandInStation(Transport t = Transport::Http) : transport(t) {
    a.add({"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"512", "16", "2024/02/01 10:00:00"}}});
    a.add({"result",
           {"stu_no", "exm_no", "qst_no", "rst_pnt", "rst_upload", "rst_judged"},
           {{"512", "17", "Q1", 40.0, 0, 0}, {"777", "17", "Q1", 1.0, 0, 0}}});
    const QString work = a.root() + "/build-handin";
    const QString db = work + "/question.mdb";
    fixtures::makeDatabase(db, fixtures::Database::Question, Layout::Item);
    fixtures::insert(db, {"stu_exm", {"stu_no", "exm_no"}, {{"512", "17"}}});
    fixtures::insert(db, {"student0",
                          {"stu_no", "stu_name", "exam_starttime", "test_id"},
                          {{"512", "张三", "2024/03/01 09:00:30", "42"}}});
    fixtures::insert(db, {"exam", {"exm_no", "exm_name", "exm_type", "test_id"}, {{"17", "期末", 1, "42"}}});
    fixtures::insert(db, {"question",
                          {"qst_no", "exm_no", "test_id", "qst_type", "qst_pnt"},
                          {{"Q1", "17", "42", 1, 50.0}, {"Q2", "17", "42", 11, 50.0}}});
    fixtures::insert(db, {"result",
                          {"stu_no", "exm_no", "qst_no", "rst_pnt", "rst_asw"},
                          {{"512", "17", "Q1", 40.0, "A"}, {"512", "17", "Q2", 45.1, "评分完成"}}});
    fixtures::insert(db, {"version_t", {"test_id", "test_time"}, {{"42", 90}}});
    // Small: the FTP client sends it in blocks of 4 KiB, one step each.
    testsupport::writeFile(work + "/512_17/W1/report.docx", testsupport::noiseBytes(64 << 10));
    handin::PackHandInFile(a.path("rar.exe"), work, "512", "17");
    file = a.root() + "/hand-ins/512-17.dat";
    QDir().mkpath(a.root() + "/hand-ins");
    // Moved out of the working folder before that folder is deleted, so only the packed file is
    // left as input.
    QFile::rename(work + "/512-17.dat", file);
    QDir(work).removeRecursively();
    // Must come before queueReplies, which puts the receiver's address into a reply and would
    // otherwise use a receiver that is not there.
    startReceiver(false);
    // A receiver that served another station keeps what that one sent.
    if (samba) QDir(samba->shareFolder() + "/P7").removeRecursively();
    // Without this, a file of the same name and size from an earlier station would make uploaded()
    // true for a run that sent nothing.
    if (ftp) QDir(ftp->home() + "/P7").removeRecursively();
    pointAtPeer();
    queueReplies();
  }
  // With HTTP nothing is started, because the web server is the receiver itself. With fresh set,
  // the shared peer is replaced for this station and for the ones after it.
  void startReceiver(bool fresh) {
    if (transport == Transport::Share) samba = sharedPeer<testsupport::SambaPeer>(fresh);
    if (transport == Transport::Ftp) ftp = sharedPeer<testsupport::VsftpdPeer>(fresh);
  }
  void pointAtPeer() override {
    a.write("client.ini", ("[initInfo]\r\nserver=" + peer->url("") + "\r\nproid=P7\r\nunitno=U3\r\n").toUtf8());
  }
  // Address, user and password, separated by tabs. HTTP has neither user nor password but still
  // ends with two tabs, so splitting always yields the three parts that queueReplies reads.
  QString receiverUrl() const {
    if (transport == Transport::Share) return samba->url() + "\t" + samba->user() + "\t" + samba->password();
    if (transport == Transport::Ftp) return "ftp://127.0.0.1\t" + ftp->user() + "\t" + ftp->password();
    return peer->url("/up/") + "\t\t";
  }
  void queueReplies() override {
    const QStringList r = receiverUrl().split('\t');
    peer->queue(common::pages::kLocalServerInfo,
                {200,
                 {},
                 ("<?xml version=\"1.0\"?><root><error></error><testroomno>R1</testroomno><testclsno>C2</testclsno>"
                  "<serverUrl>" +
                  r[0] + "</serverUrl><serverUser>" + r[1] + "</serverUser><serverPwd>" + r[2] + "</serverPwd></root>")
                     .toUtf8()});
    // Only with HTTP does the upload itself go to this server, so only then is a third reply
    // needed between the server information and the final result post.
    if (transport == Transport::Http) peer->queue(QString("/up") + common::pages::kHandInFile, {200, {}, "yes"});
    peer->queue(common::pages::kResultByHard, {200, {}, "<root><error></error></root>"});
  }
  // The receiver is what a hand-in's cut hits: the web server only answers two small posts.
  void cutPeer() override {
    if (transport == Transport::Http) peer->stop();
    if (samba) samba->stop();
    if (ftp) ftp->stop();
    receiverCut = true;
  }
  // The receiver is replaced before the base class queues its replies, because one of them carries
  // the receiver's address and login. With HTTP the base class itself makes the new server.
  void restartPeer() override {
    if (receiverCut) {
      startReceiver(true);  // the redo must reach the new one
      receiverCut = false;
    }
    WebStation::restartPeer();
  }
  // The whole file reached the receiver (a cut one keeps its folder).
  bool uploaded() const {
    const qint64 size = QFileInfo(file).size();
    // P7 is the proid from client.ini; R1 and C2 are the room and class from the queued server
    // information. Changing any of them means changing this path and the one for FTP.
    if (transport == Transport::Share) return QFileInfo(samba->shareFolder() + "/P7/R1/C2/512-17.dat").size() == size;
    if (transport == Transport::Ftp) return QFileInfo(ftp->home() + "/P7/R1/C2/512-17.dat").size() == size;
    for (const auto& r : peer->requests())
      if (r.path == QByteArray("/up") + common::pages::kHandInFile) return true;
    return false;
  }
  const fixtures::App& app() const override { return a; }
  QString arg() const override { return file; }
  // Only the share needs a variable, since its port is not part of the address the child is given.
  QMap<QString, QString> childEnvironment() const override {
    if (!samba) return {};
    return {{"EW_CRASH_SMB_PORT", QString::number(samba->port())}};
  }

  Transport transport;
  fixtures::App a{fixtures::AppOptions().in(Layout::Item).withLog()};
  QString file;
  std::shared_ptr<testsupport::SambaPeer> samba;
  std::shared_ptr<testsupport::VsftpdPeer> ftp;
  bool receiverCut = false;
};
// Fixes the transport, so that the station can be built without arguments as scenario requires.
// The FTP one below does the same.
struct ShareHandInStation : HandInStation {
  ShareHandInStation() : HandInStation(Transport::Share) {}
};
struct FtpHandInStation : HandInStation {
  FtpHandInStation() : HandInStation(Transport::Ftp) {}
};

template <class S>
Scenario handInScenario(const QString& name) {
  return scenario<S>(
      name, "手动交卷成功！",
      [](const S& s) {
        return candidateRows(s.a, s.a.questionDb(), "512") + candidateRows(s.a, s.a.questionDb(), "777");
      },
      [](const S& s, const QStringList& before, bool succeeded, const ChildRun& run) {
        QStringList broken;
        // The rows of both candidates must still be there with the same answers. The upload flag
        // is not part of these texts, so setting it does not count as a change.
        const QStringList now =
            candidateRows(s.a, s.a.questionDb(), "512") + candidateRows(s.a, s.a.questionDb(), "777");
        for (const QString& item : before)
          if (!now.contains(item)) broken << "lost " + item;
        if (succeeded) {
          // The live database has a single result row for 512, so exactly one row marked -1 is the
          // record of the hand-in, even though the packed file holds two questions.
          const auto rs =
              s.a.query(s.a.questionDb(), "select count(*) from result where stu_no = '512' and rst_upload = -1");
          // The server has the hand-in; a record the disk refused is told in a box of its own.
          if (rs.value(0, 0).toInt() != 1 && !run.showed("考试已交到服务器，但本机的交卷记录未能写入"))
            broken << "success without the hand-in recorded";
          if (!s.uploaded()) broken << "success without the upload";
        }
        // The hand-in file is input and may be needed again, so it has to stay whole in all cases,
        // also when the transfer broke off.
        if (!archiveIsWhole(s.file, common::Settings::archivePassword()))
          broken << "the hand-in file given was damaged";
        return broken.mid(0, 8);
      });
}

// The FTP server's account is the machine's: the runs go one at a time.
Scenario ftpHandInScenario() {
  Scenario s = handInScenario<FtpHandInStation>("handinFtp");
  s.alone = true;
  return s;
}

// The updater's download and installation of a 6 MiB package over an old client.
struct UpdateStation : Station {
  updtest::UpdaterApp a;
  // The order of the members matters here: the web folder's path comes from the application, and
  // the server is started on that path.
  QString www = a.root() + "/www";
  std::unique_ptr<testsupport::NginxPeer> nginx = std::make_unique<testsupport::NginxPeer>(www);
  // 3 MiB of noise with a marker at the end. The other file in the package is the same size, so
  // the download is long enough to be broken at many places.
  QByteArray v2 = testsupport::noiseBytes(3 << 20) + "client v2";
  UpdateStation() {
    a.write("Zadudido.dll", "client v1");
    testsupport::writeFile(
        www + "/uploads/soft/setup.rar",
        updtest::buildRar({{"Zadudido.dll", v2}, {"lib/data.bin", testsupport::noiseBytes(3 << 20)}}).bytes);
  }
  const fixtures::App& app() const override { return a; }
  // Asks the current server for its address, so the redo gets the new server's. After cutPeer
  // there is none, and restartPeer has to run before this is called again.
  QString arg() const override { return nginx->url(""); }
  QStringList outputFolders() const override { return {www}; }
  void cutPeer() override { nginx.reset(); }
  void restartPeer() override {
    if (!nginx) nginx = std::make_unique<testsupport::NginxPeer>(www);
  }
};

Scenario updateScenario() {
  return scenario<UpdateStation>(
      "update", "系统升级完成！", [](const UpdateStation&) { return QStringList(); },
      [](const UpdateStation& s, const QStringList&, bool succeeded, const ChildRun&) {
        QStringList broken;
        // The whole content is compared, so a client file written halfway matches neither version
        // and is reported.
        const QByteArray client = testsupport::readFile(s.a.path("Zadudido.dll"));
        if (client != "client v1" && client != s.v2) broken << "the exam client is neither the old nor the new one";
        if (succeeded && client != s.v2) broken << "success without the new client";
        // The version recorded is the one installed: else the next start sees no update due.
        if (client != s.v2 && rowsOf(s.a, s.a.projectDb(), "select version from versions").contains("2.0"))
          broken << "the new version recorded over the old client";
        return broken;
      });
}

}  // namespace

// Each call builds a new Scenario. The names must match those in the test's case table and the
// operations known to the child; an unknown one makes at() throw std::out_of_range.
Scenario scenarioOf(const QString& operation) {
  static const std::map<QString, std::function<Scenario()>> all{
      {"backup", backupScenario},
      {"restore", [] { return restoreScenario<RestoreStation>("restore"); }},
      {"regenerate", regenerateScenario},
      {"rejudge", rejudgeScenario},
      {"material", materialScenario},
      {"report", reportScenario},
      {"change", changeScenario},
      {"handin", [] { return handInScenario<HandInStation>("handin"); }},
      {"handinShare", [] { return handInScenario<ShareHandInStation>("handinShare"); }},
      {"handinFtp", ftpHandInScenario},
      {"update", updateScenario},
      {"restoreLink", [] { return restoreScenario<LinkedRestoreStation>("restoreLink"); }},
      {"restoreDeep", [] { return restoreScenario<DeepRestoreStation>("restoreDeep", "备份数据文件解压失败！"); }},
      {"restoreRefused",
       [] {
         // The expected box is the failure that names the refused row, down to its question
         // number. Only the beginning of the box's text is compared, so more text may follow.
         return restoreScenario<RefusedRestoreStation>("restoreRefused",
                                                       "答题数据恢复失败！result(S01," + kTooLong + ")");
       }},
      {"restoreNull", [] { return restoreScenario<NullRestoreStation>("restoreNull"); }},
      {"restoreFuse", [] { return restoreScenario<FuseRestoreStation>("restoreFuse"); }},
  };
  return all.at(operation)();
}

}  // namespace crashtest
