// Prints the milliseconds of judging one candidate with 200 questions (100 objective, 100
// operation questions judged by the stand-in component), all three passes, against a reference:
// the rows that judging writes (a score and a log row per question and pass, and each pass's
// rescaling of the rows) replayed statement by statement on one open connection. Each run judges
// a fresh workstation and the reference replays on a copy of the same file; the two alternate
// over several runs. It counts the commits (the file's change counter) and the data syncs of
// each. Runs once in a folder on disk and once in memory (/dev/shm), which tells the cost of the
// disk's syncs from the work itself; the last line is the ratio on disk.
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

// Every data sync of the process, the database engine's included (the program exports these).
namespace {
std::atomic<long> g_syncs{0};
}  // namespace
extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ++g_syncs;
  return real(fd);
}
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++g_syncs;
  return real(fd);
}

namespace {

constexpr int kQuestions = 200;
constexpr int kPasses = 3;
constexpr int kRuns = 9;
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
    const QString key = operation   ? QStringLiteral("W%1\\a.docx").arg(i)
                        : type == 6 ? QStringLiteral("a//b||c")
                                    : "ABD";
    c.execute("insert into question (qst_no, qst_type, qst_asw, qst_pnt, qst_itemnum) values (?, ?, ?, 10, 4)",
              {q, type, key});
    c.execute(
        "insert into result (stu_no, exm_no, qst_no, rst_asw, exm_pnt, rst_key) values ('S0001', 'E1', ?, ?, 5, 'K')",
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

// Commits the file has seen so far: its change counter, which every commit moves by one.
uint32_t commitsOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(24)) return 0;
  const QByteArray b = f.read(4);
  if (b.size() != 4) return 0;
  return uint32_t(uchar(b[0])) << 24 | uint32_t(uchar(b[1])) << 16 | uint32_t(uchar(b[2])) << 8 | uint32_t(uchar(b[3]));
}

struct Measure {
  double ms = 0;
  long syncs = 0;
  uint32_t commits = 0;
};

// The writes of three passes on one connection: a score and a log row per question and pass, and
// the pass's rescaling of the operation questions' scores in one statement. As in the judging, the
// later passes write an objective score as it already is, and an operation question's raw score
// over its rescaled one. To a copy of the workstation's file made before it was judged: no handle
// the judging left waits on it, so the writes are only the writes.
Measure reference(const QString& copy, const QString& password) {
  Connection c = Connection::openFile(copy, password);
  Measure m;
  const uint32_t commits = commitsOf(copy);
  const long syncs = g_syncs;
  QElapsedTimer t;
  t.start();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int i = 0; i < kQuestions; ++i) {
      const QString q = QStringLiteral("Q%1").arg(i, 3, 10, QLatin1Char('0'));
      const bool operation = i % 2 == 1;
      c.execute(
          "update result set rst_pnt = ?, rst_judged = -1 where exm_no = 'E1' and stu_no = 'S0001' and qst_no = ?",
          {operation ? 20.0 : 5.0, q});
      c.execute(
          "insert into log (stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id) "
          "values (?, ?, ?, ?, ?, ?, ?, ?)",
          {"S0001", Module1::GetNowText(), "voziviz 评分，试题：" + q, "", q, "AD", "E1", ""});
    }
    c.execute(
        "update result set rst_pnt = 10, rst_judged = 1 where exm_no = 'E1' and stu_no = 'S0001' and qst_no in "
        "(select qst_no from question where qst_type > 6)");
  }
  m.ms = double(t.nsecsElapsed()) / 1e6;
  m.syncs = g_syncs - syncs;
  m.commits = commitsOf(copy) - commits;
  return m;
}

// Judges a fresh workstation's candidate; false when the three passes did not all run.
bool judge(Measure* m) {
  QString file, password;
  platform::db::parseConnectionText(Module1::GetItemQuestionDbConnStr(""), &file, &password);
  const uint32_t commits = commitsOf(file);
  const long syncs = g_syncs;
  QElapsedTimer t;
  t.start();
  const bool ok = judging::JudgeCandidate("S0001", "");
  m->ms = double(t.nsecsElapsed()) / 1e6;
  m->syncs = g_syncs - syncs;
  m->commits = commitsOf(file) - commits;
  Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
  return ok && c.scalar("select count(*) from log where log_cmt like 'voziviz 三评后：%'").toInt() == 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void perQuestion(const char* label, const char* what, const Measure& m) {
  const double n = double(kQuestions) * kPasses;
  std::printf("%s: %s: %.1f ms, %u commits (%.2f a question and pass), %ld data syncs (%.2f a question and pass)\n",
              label, what, m.ms, m.commits, m.commits / n, m.syncs, m.syncs / n);
}

// The median ratio of judging to the reference; a negative value when a run failed.
double run(const QString& where, const char* label) {
  std::vector<double> ours, theirs, ratios;
  for (int i = 0; i < kRuns; ++i) {
    QTemporaryDir dir(where + "/bench-judging-XXXXXX");
    if (!dir.isValid()) {
      std::printf("%s: no folder under %s, skipped\n", label, where.toLocal8Bit().constData());
      return 0;
    }
    makeWorkstation(dir.path());
    QString file, password;
    platform::db::parseConnectionText(Module1::GetItemQuestionDbConnStr(""), &file, &password);
    const QString copy = file + ".reference";
    if (!QFile::copy(file, copy)) {
      std::fprintf(stderr, "cannot copy %s\n", file.toLocal8Bit().constData());
      return -1;
    }
    // Alternating which goes first, so that neither always meets a cold or a busy disk.
    Measure j, r;
    bool judged = true;
    if (i % 2) r = reference(copy, password);
    judged = judge(&j);
    if (i % 2 == 0) r = reference(copy, password);
    if (!judged) {
      std::fprintf(stderr, "%s: judging did not run its three passes\n", label);
      return -1;
    }
    if (i == 0) {
      perQuestion(label, "judging", j);
      perQuestion(label, "reference", r);
    }
    ours.push_back(j.ms);
    theirs.push_back(r.ms);
    ratios.push_back(j.ms / r.ms);
  }
  const double ratio = median(ratios);
  std::printf("%s: %d runs, %d questions, 3 passes: judging %.1f ms, reference %.1f ms (medians); ratio %.2f\n", label,
              kRuns, kQuestions, median(ours), median(theirs), ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    double memory = 0;
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir()) memory = run(QStringLiteral("/dev/shm"), "memory");
    const double disk = run(QDir::tempPath(), "disk");
    if (memory < 0 || disk <= 0) return 1;
    std::printf("ratio: %.2f (judging on disk against the replay of its statements; goal: under 0.8)\n", disk);
    return 0;
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
    return 1;
  }
}
