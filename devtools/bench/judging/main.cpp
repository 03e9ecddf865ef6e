// Prints the milliseconds per question of judging one candidate with 200 questions (100
// objective, 100 operation questions judged by the stand-in component), all three passes,
// against a reference: the rows that judging writes (a score and a log row per question and
// pass, and each pass's rescaling of the rows) written on one open connection. Runs once in a
// folder on disk and once in memory (/dev/shm), which tells the cost of the disk's syncs from the
// work itself.
#include "common/component_registry.h"
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/value_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kQuestions = 200;
constexpr int kPasses = 3;
const QString kPassword = QStringLiteral("2718281");

using platform::db::Connection;

void makeWorkstation(const QString& root) {
  QDir().mkpath(root + "/app");
  QDir().mkpath(root + "/CZKT");
  platform::AppPaths::setCurrent(platform::AppPaths(root + "/app", root));
  common::Settings::setValue("DatabasePassword", kPassword);
  common::Settings::setValue("SystemFolder", root + "/system32");
  QDir().mkpath(platform::AppPaths::current().join("DAVU/test2"));
  const QString db = Module1::GetItemQuestionDbPath();
  common::schema::createDatabase(db, common::schema::Database::Question, common::schema::Layout::Item, kPassword);
  modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
  Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
  c.execute("begin");
  c.execute("insert into exam (exm_no, test_id) values ('E1', 'T1')");
  c.execute("insert into version_t (test_id, multipleType) values ('T1', 1)");
  c.execute("insert into stu_exm (stu_no, exm_no) values ('S0001', 'E1')");
  c.execute("insert into student0 (stu_no) values ('S0001')");
  static const int objective[] = {1, 3, 5, 6};
  for (int i = 0; i < kQuestions; ++i) {
    const QString q = QStringLiteral("Q%1").arg(i, 3, 10, QLatin1Char('0'));
    const bool operation = i % 2 == 1;
    const int type = operation ? 22 : objective[(i / 2) % 4];
    const QString key = operation ? QStringLiteral("W%1\\a.docx").arg(i) : type == 6 ? QStringLiteral("a//b||c") : "ABD";
    c.execute("insert into question (qst_no, qst_type, qst_asw, qst_pnt, qst_itemnum) values (?, ?, ?, 10, 4)",
              {q, type, key});
    c.execute("insert into result (stu_no, exm_no, qst_no, rst_asw, exm_pnt, rst_key) values ('S0001', 'E1', ?, ?, 5, 'K')",
              {q, operation ? QString() : QStringLiteral("AD")});
    // Every tenth operation answer is missing: its "无法打开" calls for the acceptance pass.
    if (operation && i % 20 != 1) {
      QDir().mkpath(root + QStringLiteral("/CZKT/W%1").arg(i));
      QFile f(root + QStringLiteral("/CZKT/W%1/a.docx").arg(i));
      if (f.open(QIODevice::WriteOnly)) f.write("answer");
    }
  }
  c.execute("commit");
  platform::component::registerServer(QStringLiteral(EW_STAGE_DIR "/voderav.dll"), common::componentRegistryFolder());
}

// The writes of three passes on one connection: a score and a log row per question and pass, and
// the pass's rescaling of the operation questions' scores in one statement. As in the judging, the
// later passes write an objective score as it already is, and an operation question's raw score
// over its rescaled one. To a copy of the file: no handle the judging left waits on it, so the
// writes are only the writes.
double referenceMs() {
  QString file, password;
  platform::db::parseConnectionText(Module1::GetItemQuestionDbConnStr(""), &file, &password);
  const QString copy = file + ".reference";
  QFile::remove(copy);
  if (!QFile::copy(file, copy)) {
    std::fprintf(stderr, "cannot copy %s\n", file.toLocal8Bit().constData());
    return -1;
  }
  Connection c = Connection::openFile(copy, password);
  QElapsedTimer t;
  t.start();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int i = 0; i < kQuestions; ++i) {
      const QString q = QStringLiteral("Q%1").arg(i, 3, 10, QLatin1Char('0'));
      const bool operation = i % 2 == 1;
      c.execute("update result set rst_pnt = ?, rst_judged = -1 where exm_no = 'E1' and stu_no = 'S0001' and qst_no = ?",
                {operation ? 20.0 : 5.0, q});
      c.execute("insert into log (stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id) "
                "values (?, ?, ?, ?, ?, ?, ?, ?)",
                {"S0001", Module1::GetNowText(), "voziviz 评分，试题：" + q, "", q, "AD", "E1", ""});
    }
    c.execute("update result set rst_pnt = 10, rst_judged = 1 where exm_no = 'E1' and stu_no = 'S0001' and qst_no in "
              "(select qst_no from question where qst_type > 6)");
  }
  return double(t.nsecsElapsed()) / 1e6;
}

bool run(const QString& where, const char* label, const char* goal) {
  QTemporaryDir dir(where + "/bench-judging-XXXXXX");
  if (!dir.isValid()) {
    std::printf("%s: no folder under %s, skipped\n", label, where.toLocal8Bit().constData());
    return true;
  }
  makeWorkstation(dir.path());
  QElapsedTimer t;
  t.start();
  const bool ok = judging::JudgeCandidate("S0001", "");
  const double judgingMs = double(t.nsecsElapsed()) / 1e6;
  Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
  const bool threePasses = c.scalar("select count(*) from log where log_cmt like 'voziviz 三评后：%'").toInt() == 1;
  c.close();
  if (!ok || !threePasses) {
    std::fprintf(stderr, "%s: judging did not run its three passes\n", label);
    return false;
  }
  const double refMs = referenceMs();
  if (refMs < 0) return false;
  std::printf("%s: judging %d questions, 3 passes: %.1f ms, %.2f ms per question\n", label, kQuestions, judgingMs,
              judgingMs / kQuestions);
  std::printf("%s: reference, the same writes on one connection: %.1f ms; ratio %.2f (goal: under %s)\n", label, refMs,
              judgingMs / refMs, goal);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    bool ok = run(QDir::tempPath(), "disk", "1.5");
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir()) ok = run(QStringLiteral("/dev/shm"), "memory", "2.5") && ok;
    return ok ? 0 : 1;
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
    return 1;
  }
}
