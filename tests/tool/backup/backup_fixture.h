#pragma once
// A workstation for the backup and restore tests: an application folder of one layout with the
// archiver, the template database, an answer folder and a candidate's rows.
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace backuptest {

using fixtures::Layout;
using fixtures::Rows;
using platform::db::Value;

// Extracts an archive with the archiver into a new folder `into`.
inline void extract(const QString& archive, const QString& into) {
  QDir().mkpath(into);
  fixtures::runArchiver({"x", archive, into + '/'}, into);
}

// The answer folder of the workstation's drive.
inline QString answerFolder(const testsupport::TempApp& app) { return app.drive() + "/CZKT"; }

// Candidate S01 on the workstation: two answers to question 1 and one to 2, two attempts, two
// student rows, two log rows; candidate S02 has one row of each.
inline void addCandidates(const fixtures::App& app, bool log) {
  app.add({"result",
           {"stu_no", "qst_no", "rst_asw", "rst_pnt", "exm_no", "rst_judged", "rst_upload", "rst_pnt1"},
           {{"S01", "1", "old", 1.0, "E1", 0, 0, 9.0},
            {"S02", "1", "other", 2.0, "E1", 0, 0, 9.0},
            {"S01", "1", "new", 3.0, "E1", -1, 0, 9.0},
            {"S01", "2", "b", 4.0, "E1", 0, 0, 9.0}}});
  app.add({"stu_exm",
           {"stu_no", "exm_no", "exm_type", "exm_leftminutes", "exm_starttime"},
           {{"S01", "E0", 1, 10, "2026/12/21 08:00:00"},
            {"S02", "E1", 1, 20, "2026/12/21 08:00:00"},
            {"S01", "E1", 1, 30, "2026/12/21 09:00:00"}}});
  app.add({"student0",
           {"stu_no", "stu_name", "test_id"},
           {{"S01", "甲", "T0"}, {"S02", "乙", "T1"}, {"S01", "甲二", "T1"}}});
  if (app.layout() != Layout::Item || !log) return;
  app.add({"log",
           {"stu_no", "log_time", "log_cmt"},
           {{"S01", "2026/12/21 08:00:00", "one"},
            {"S02", "2026/12/21 08:00:00", "x"},
            {"S01", "2026/12/21 08:01:00", "two"}}});
}

// The rows of a query, each as its values joined with "|".
inline QStringList rowsOf(const fixtures::App& app, const QString& db, const QString& sql) {
  QStringList out;
  auto rs = app.query(db, sql);
  for (int r = 0; r < rs.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < rs.fieldCount(); ++c) cells << rs.value(r, c).toText();
    out << cells.join('|');
  }
  return out;
}

// A program standing in for a browser, which a successful backup or change closes. The process
// closer of a test sees only the test's own children.
struct Browser {
  explicit Browser(const testsupport::TempApp& app) {
    QFile::copy("/bin/sleep", app.path("360se"));
    process.start(app.path("360se"), {"30"});
    process.waitForStarted();
  }
  ~Browser() {
    process.kill();
    process.waitForFinished();
  }
  bool ended() { return process.waitForFinished(10000); }
  bool running() const { return process.state() == QProcess::Running; }
  QProcess process;
};

// An application folder of the layout (with the archiver), the candidates and an answer folder.
struct Workstation {
  explicit Workstation(Layout layout, bool liveLog = true)
      : app(liveLog ? fixtures::AppOptions().in(layout).withLog() : fixtures::AppOptions().in(layout)) {
    addCandidates(app, liveLog);
    testsupport::writeFile(answerFolder(app) + "/S01/answer.txt", "答案");
    QDir().mkpath(answerFolder(app) + "/empty");
  }
  fixtures::App app;
  testsupport::ScriptedUi ui;

  QStringList rows(const QString& sql) const { return backuptest::rowsOf(app, app.questionDb(), sql); }
  QStringList rowsOf(const QString& db, const QString& sql) const { return backuptest::rowsOf(app, db, sql); }
};

}  // namespace backuptest

namespace backuptest {

// A move archive made by hand in `work`: <stu>/question.mdb holding the rows (and, when asked, a
// log table) and <stu>/CZKT holding the files. Returns the archive's path.
inline QString makeArchive(const QString& work, const QString& stuNo, Layout layout, const std::vector<Rows>& rows,
                           bool logTable, const QStringList& answerFiles) {
  QDir(work).removeRecursively();
  const QString db = work + '/' + stuNo + "/question.mdb";
  fixtures::makeDatabase(db, fixtures::Database::Question, layout);
  if (logTable) fixtures::makeLogTable(db);
  for (const Rows& r : rows) fixtures::insert(db, r);
  QDir().mkpath(work + '/' + stuNo + "/CZKT");
  for (const QString& f : answerFiles) testsupport::writeFile(work + '/' + stuNo + "/CZKT/" + f, f.toUtf8());
  const QString archive = "move" + stuNo + ".dat";
  fixtures::runArchiver({"a", archive, stuNo}, work);
  return work + '/' + archive;
}

}  // namespace backuptest
