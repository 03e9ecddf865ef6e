// Prints the time of backing up one candidate of the item layout (400 result rows, 200 answer
// files of 10 to 100 KB) into an output folder, against the same work done with the sqlite3
// shell and the genuine archiver: the template copied, the candidate's rows copied into it, the
// answer folder copied beside it, a stored archive made, moved to the output folder, the rows
// deleted, the staging folder emptied. Each run starts from the same workstation; the two
// alternate over several runs. Once with the output folder on the workstation's filesystem, once
// on another one (/dev/shm) where there is one; the last line is the ratio on the same filesystem.
//   bench-backup [RAR]   RAR: the genuine archiver (default: fetched into the build folder)
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/process/process_list.h"
#include "platform/ui.h"
#include "tool/backup/candidate_backup.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 400;
constexpr int kFiles = 200;
constexpr int kRuns = 7;
const QString kPassword = QStringLiteral("bench-db-password");
const QString kStuNo = QStringLiteral("S0001");

using platform::db::Connection;

// Answers Yes to the question and remembers the last box.
class AnsweringUi final : public platform::Ui {
public:
  platform::MsgResult message(const platform::MessageBox& box) override {
    last = box.text;
    return box.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::Yes : platform::MsgResult::Ok;
  }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString&) override {}
  void pumpEvents() override {}
  QString last;
};

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// The workstation: application folder, drive root with the answer folder, and a pristine copy of
// the live database that every run starts from.
struct Workstation {
  QString root, app, live, pristine;
};

bool makeWorkstation(const QString& root, Workstation* w) {
  w->root = root;
  w->app = root + "/app";
  QDir().mkpath(w->app + "/initdb");
  QDir().mkpath(w->app + "/DAVU/test2");
  platform::AppPaths::setCurrent(platform::AppPaths(w->app, root));
  if (!common::Settings::setValue("DatabasePassword", kPassword) ||
      !common::Settings::setValue("SystemFolder", root + "/system32"))
    return false;
  using namespace common::schema;
  createDatabase(w->app + "/initdb/question.mdb", Database::Question, Layout::Item, kPassword);
  w->live = Module1::GetItemQuestionDbPath();
  createDatabase(w->live, Database::Question, Layout::Item, kPassword);
  modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
  {
    Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
    c.execute("begin");
    c.execute(
        "insert into stu_exm (stu_no, exm_no, exm_type, exm_starttime) values (?, 'E1', 1, '2027/01/04 08:00:00')",
        {kStuNo});
    c.execute("insert into student0 (stu_no, stu_name, test_id) values (?, '考生', 'T1')", {kStuNo});
    for (int i = 0; i < kRows; ++i)
      c.execute(
          "insert into result (stu_no, qst_no, rst_asw, rst_pnt, exm_no, rst_judged, rst_key, exm_pnt) "
          "values (?, ?, ?, 2, 'E1', -1, 'K', 2)",
          {kStuNo, QString::number(i + 1), QStringLiteral("答案%1 ABCD").arg(i)});
    c.execute("commit");
  }
  w->pristine = root + "/live.pristine";
  if (!QFile::copy(w->live, w->pristine) || !QFile::copy(QStringLiteral(EW_STAGE_DIR "/rar.exe"), w->app + "/rar.exe"))
    return false;
  QRandomGenerator rnd(7);
  for (int i = 0; i < kFiles; ++i) {
    const QString folder = root + QStringLiteral("/CZKT/W%1").arg(i / 10);
    QDir().mkpath(folder);
    QByteArray bytes(int(10 * 1024 + rnd.bounded(90 * 1024)), Qt::Uninitialized);
    rnd.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    if (!writeFile(folder + QStringLiteral("/a%1.docx").arg(i), bytes)) return false;
  }
  return true;
}

// The live database as it was before any backup: replaced whole, so that no handle of an earlier
// run takes it for the file it knew.
bool resetLive(const Workstation& w) {
  const QString next = w.live + ".next";
  QFile::remove(next);
  return QFile::copy(w.pristine, next) && std::rename(QFile::encodeName(next), QFile::encodeName(w.live)) == 0;
}

double ours(const QString& out, AnsweringUi& ui) {
  // The archiver's listing goes where the tool's output goes: not onto this report.
  std::fflush(stdout);
  const int kept = ::dup(1), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  QElapsedTimer t;
  t.start();
  backup::BackupCandidateData(kStuNo, out);
  const double ms = double(t.nsecsElapsed()) / 1e6;
  ::dup2(kept, 1);
  ::close(kept);
  ::close(null);
  if (ui.last != QStringLiteral("考生答题数据备份成功！")) {
    std::fprintf(stderr, "the backup failed: %s\n", ui.last.toUtf8().constData());
    return -1;
  }
  return ms;
}

// The same steps as shell commands, the rows copied and deleted in one transaction each.
double reference(const Workstation& w, const QString& out, const QString& rar) {
  const QString script = QStringLiteral(R"(set -e
cd "$APP"
rm -rf tmp && mkdir -p "tmp/$STU"
cp initdb/question.mdb "tmp/$STU/question.mdb"
sqlite3 "tmp/$STU/question.mdb" "attach '$LIVE' as live; begin;
insert into result (stu_no, qst_no, rst_asw, rst_pnt, exm_no, thr_name, rst_judged, rst_key, rst_upload, exm_pnt)
  select stu_no, qst_no, rst_asw, rst_pnt, exm_no, thr_name, rst_judged, rst_key, rst_upload, exm_pnt
  from live.result where stu_no = '$STU' order by rst_id;
insert into stu_exm (stu_no, exm_no, exm_datetime, exm_point, exm_type, exm_leftminutes, exm_uploaded, exm_starttime,
  exm_endtime) select stu_no, exm_no, exm_datetime, exm_point, exm_type, exm_leftminutes, exm_uploaded, exm_starttime,
  exm_endtime from live.stu_exm where stu_no = '$STU' order by id;
insert into student0 (stu_no, stu_name, exam_starttime, exam_endtime, stu_sex, unit_name, test_type, test_grade, test_id)
  select stu_no, stu_name, exam_starttime, exam_endtime, stu_sex, unit_name, test_type, test_grade, test_id
  from live.student0 where stu_no = '$STU' order by id;
insert into log (stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id)
  select stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id from live.log where stu_no = '$STU' order by id;
commit;"
cp -R "$DRIVE/CZKT" "tmp/$STU/"
(cd tmp && "$RARBIN" a -m0 -idq "move$STU.dat" "$STU")
mv "tmp/move$STU.dat" "$OUT/move$STU.dat"
sqlite3 "$LIVE" "begin; delete from result where stu_no = '$STU'; delete from student0 where stu_no = '$STU';
delete from stu_exm where stu_no = '$STU'; commit;"
rm -rf tmp/*
)");
  QProcess sh;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("APP", w.app);
  env.insert("DRIVE", w.root);
  env.insert("LIVE", w.live);
  env.insert("STU", kStuNo);
  env.insert("OUT", out);
  env.insert("RARBIN", rar);
  sh.setProcessEnvironment(env);
  sh.setWorkingDirectory(w.app);
  sh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sh.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
  const bool ok = sh.waitForFinished(-1) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
  const double ms = double(t.nsecsElapsed()) / 1e6;
  if (!ok) {
    std::fprintf(stderr, "the reference failed\n");
    return -1;
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median ratio of our backup to the reference into `out`; negative when a run failed.
double run(const Workstation& w, const QString& out, const char* label, const QString& rar, AnsweringUi& ui) {
  QDir().mkpath(out);
  const QString archive = out + "/move" + kStuNo + ".dat";
  std::vector<double> a, b, ratios;
  for (int i = 0; i < kRuns; ++i) {
    double mine = 0, theirs = 0;
    // Alternating which goes first, so that neither always meets a cold or a busy disk.
    for (int k = 0; k < 2; ++k) {
      if (!resetLive(w)) return -1;
      QFile::remove(archive);
      if ((k == 0) == (i % 2 == 0)) mine = ours(out, ui);
      else theirs = reference(w, out, rar);
      if (!QFileInfo(archive).isFile()) {
        std::fprintf(stderr, "%s: no archive in %s\n", label, out.toLocal8Bit().constData());
        return -1;
      }
    }
    if (mine < 0 || theirs < 0) return -1;
    a.push_back(mine);
    b.push_back(theirs);
    ratios.push_back(mine / theirs);
  }
  const double ratio = median(ratios);
  std::printf("%s: backup %.1f ms, sqlite3 and the genuine archiver %.1f ms (medians of %d); ratio %.2f\n", label,
              median(a), median(b), kRuns, ratio);
  return ratio;
}

QString fetchedRar() {
  QProcess fetch;
  fetch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  fetch.start(QStringLiteral("bash"), {QStringLiteral(EW_FETCH_RAR), QStringLiteral(EW_RAR_FOLDER)});
  if (!fetch.waitForFinished(300000) || fetch.exitStatus() != QProcess::NormalExit || fetch.exitCode() != 0) return {};
  return QString::fromLocal8Bit(fetch.readAllStandardOutput()).trimmed();
}

bool sameFilesystem(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  return ::stat(QFile::encodeName(a), &sa) == 0 && ::stat(QFile::encodeName(b), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  const QStringList args = qapp.arguments();
  const QString rar = args.size() > 1 ? args[1] : fetchedRar();
  if (rar.isEmpty()) {
    std::fputs("no genuine archiver\n", stderr);
    return 1;
  }
  // The backup ends by closing the browsers and the exam client: here it sees no process.
  platform::process::setListFilter([](const platform::process::ProcessInfo&) { return false; });
  AnsweringUi ui;
  platform::setUi(&ui);
  try {
    QTemporaryDir dir(QDir::tempPath() + "/bench-backup-XXXXXX");
    Workstation w;
    if (!dir.isValid() || !makeWorkstation(dir.path(), &w)) {
      std::fputs("could not make the workstation\n", stderr);
      return 1;
    }
    std::printf("%d result rows, %d answer files\n", kRows, kFiles);
    QTemporaryDir other(QStringLiteral("/dev/shm/bench-backup-out-XXXXXX"));
    if (other.isValid() && !sameFilesystem(other.path(), dir.path()) &&
        run(w, other.path(), "output on another filesystem", rar, ui) < 0)
      return 1;
    const double ratio = run(w, dir.path() + "/out", "output on the same filesystem", rar, ui);
    if (ratio < 0) return 1;
    std::printf("ratio: %.2f (backup against sqlite3 and the genuine archiver; goal: under 1.3)\n", ratio);
    return 0;
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
    return 1;
  }
}
