/*
 * Runs an operation in a child process, disturbs it by a kill, a cut peer or a nearly full disk,
 * and checks the state it leaves behind. runMatrix starts with an undisturbed run, whose length
 * sets the moments for the kill and the cut. For each point it then builds a new station, takes
 * snapshots, runs the child under the fault, checks the invariants, and runs the child again on
 * the leftovers with the same checks. Broken invariants are gathered as texts in the Summary, so
 * one failure does not stop the matrix.
 */
#include "tests/crash/crash_harness.h"

#include "tests/support/full_disk.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <csignal>
#include <optional>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crashtest {

// Matches the start of a box's text, so a scenario can name the fixed beginning of a message whose
// end varies.
bool ChildRun::showed(const QString& text) const {
  for (const Box& b : boxes)
    if (b.text.startsWith(text)) return true;
  return false;
}

// Every file listed here must exist after each run, as integrityOf reports an absent one as
// missing and that counts as broken. That is why the file-data database is listed for the Item
// layout alone.
QStringList Station::liveDatabases() const {
  QStringList dbs{app().questionDb(), app().projectDb()};
  if (app().layout() == fixtures::Layout::Item) dbs << app().fileDataDb();
  return dbs;
}

// EW_CRASH_POINTS wins only when it is a whole number above zero: unset, 0, -3 or abc all give
// ciDefault.
int pointsPerOperation(int ciDefault) {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("EW_CRASH_POINTS", &ok);
  return ok && n > 0 ? n : ciDefault;
}

// Turns each row into one text such as 1|NULL|x, so that states can be compared and printed as
// lists. Rows keep the order of the query, so a stable comparison needs an order by in sql.
QStringList rowsOf(const fixtures::App& app, const QString& db, const QString& sql, const platform::db::Params& params) {
  QStringList out;
  const auto rs = app.query(db, sql, params);
  for (int r = 0; r < rs.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < rs.fieldCount(); ++c) cells << (rs.value(r, c).isNull() ? "NULL" : rs.value(r, c).toText());
    out << cells.join('|');
  }
  return out;
}

// Gives one path=MD5 entry per file. An unreadable file is still listed, so its coming or going
// shows; empty folders leave no trace. The list is sorted because the iterator promises no order.
QStringList filesWithContent(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    QByteArray digest = "unreadable";
    if (f.open(QIODevice::ReadOnly)) {
      QCryptographicHash h(QCryptographicHash::Md5);
      h.addData(&f);
      digest = h.result().toHex();
    }
    // The extra 1 cuts the slash, so folder must come without a trailing one: with /a/b, the file
    // /a/b/c/d is listed as c/d.
    out << path.mid(folder.size() + 1) + '=' + QString::fromLatin1(digest);
  }
  out.sort();
  return out;
}

// Returns an empty text on success and the reason otherwise. The folder into is deleted first, so
// that what it holds afterwards comes from this archive alone; never pass one whose content is
// still needed.
QString extractArchive(const QString& archive, const QString& into, const QString& password) {
  QDir(into).removeRecursively();
  QDir().mkpath(into);
  QProcess p;
  QStringList args{"x"};
  if (!password.isEmpty()) args << "-p" + password;
  args << archive << into + '/';
  p.setWorkingDirectory(into);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(fixtures::stagedArchiver(), args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return "the extraction did not end";
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return "extraction failed: " + QString::fromLocal8Bit(p.readAll()).trimmed();
  return {};
}

// Whole means that the archiver extracts everything with exit code 0; the extracted files vanish
// with the temporary folder.
bool archiveIsWhole(const QString& archive, const QString& password) {
  QTemporaryDir dir;
  return extractArchive(archive, dir.path() + "/x", password).isEmpty();
}

namespace {

QString integrityOf(const QString& db) {
  if (!QFileInfo::exists(db)) return "missing";
  // Read-write, as the next open of the tool: it rolls back what a killed writer left.
  sqlite3* h = nullptr;
  QString result = "cannot open";
  // Without SQLITE_OPEN_CREATE a file that vanished cannot be made anew and pass as a sound, empty
  // database.
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    result = "cannot check";
    if (sqlite3_prepare_v2(h, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      QStringList rows;
      while (sqlite3_step(st) == SQLITE_ROW) rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      result = rows.join("; ");
    }
    sqlite3_finalize(st);
  }
  // Also reached after a failed open, when SQLite has usually handed out a handle all the same.
  // Closing null does nothing.
  sqlite3_close(h);
  return result;
}

// Everything under the run's root that the operation has no business changing.
QStringList outsideSnapshot(const Station& s) {
  const QString root = s.app().root();
  // HOME is the child's own: libraries keep their state there.
  QStringList skip{s.app().app(), s.app().drive() + "/CZKT", root + "/home"};
  skip << s.outputFolders();
  QStringList out;
  for (const QString& line : filesWithContent(root)) {
    const QString path = root + '/' + line.section('=', 0, 0);
    // The slash added to the folder keeps siblings apart: with /r/app skipped, /r/app/x is left
    // out but /r/app2/x is still watched.
    bool inside = false;
    for (const QString& folder : skip)
      if (path.startsWith(folder + '/')) inside = true;
    if (!inside) out << line;
  }
  return out;
}

// Archivers that ran on after their tool was killed. Orphans come to this process (a child
// subreaper). One seen running after the kill outlived the tool unless it then ends by SIGKILL
// (the parent-death signal); one already ended when first seen may have ended before the kill
// and says nothing.
QStringList archiversThatOutlivedTheTool() {
  // Looks up to 25 times with 20 ms between, about half a second in all, and returns early once a
  // pass finds no archiver running.
  QStringList outlived, seenRunning;
  for (int pass = 0; pass < 25; ++pass) {
    QStringList running;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool ok = false;
      pid.toInt(&ok);
      if (!ok) continue;
      const QByteArray stat = testsupport::readFile("/proc/" + pid + "/stat");
      // The command name stands in parentheses and may itself contain blanks or parentheses, so it
      // is cut from the first opening to the last closing one. In what follows, rest[0] is the
      // state, rest[1] the parent's pid and rest[6] the kernel flags.
      const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
      if (open < 0 || close < open) continue;
      const QByteArray comm = stat.mid(open + 1, close - open - 1);
      const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
      if (rest.size() < 2 || rest[1].toInt() != ::getpid()) continue;
      if (comm.compare("rar.exe", Qt::CaseInsensitive) != 0) continue;
      // Already on its way out (PF_EXITING): it ended by itself, perhaps before the kill.
      const bool exiting = rest.size() > 6 && (rest[6].toULong() & 0x4) != 0;
      if (rest[0] != "Z") {
        running << pid;
        if (!exiting && !seenRunning.contains(pid)) seenRunning << pid;
        continue;
      }
      int status = 0;
      // The process has ended but is not yet reaped. waitpid comes first in the condition, so it
      // is reaped whether or not it is then reported.
      if (waitpid(pid.toInt(), &status, WNOHANG) == pid.toInt() && seenRunning.contains(pid) &&
          !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        outlived << pid + " ran to its end";
    }
    if (running.isEmpty()) return outlived;
    // The last pass does not wait any longer: what still runs is reported, killed and reaped, so
    // it cannot write into the redo that follows.
    if (pass == 24) {
      for (const QString& pid : running) {
        outlived << pid + " still runs";
        ::kill(pid.toInt(), SIGKILL);
        waitpid(pid.toInt(), nullptr, 0);
      }
    }
    QThread::msleep(20);
  }
  return outlived;
}

QList<Box> readBoxes(const QString& file) {
  QList<Box> boxes;
  for (const QByteArray& line : testsupport::readFile(file).split('\n')) {
    if (line.isEmpty()) continue;
    const QStringList parts = QString::fromUtf8(line).split('\t');
    if (parts.size() < 3) continue;
    // Joining from the third field on restores tabs inside the text: the fields 0, T, a, b give
    // icon 0, title T and the text a, tab, b.
    boxes.append({parts[0].toInt(), parts[1], parts.mid(2).join('\t')});
  }
  return boxes;
}

// Runs the child; when `atMicros` is set, calls `breakRun` that long after "go" unless the child
// ended first.
ChildRun runChild(const Scenario& sc, const Station& st, const QString& boxesFile, std::optional<qint64> atMicros = {},
                  const std::function<bool(QProcess&)>& breakRun = {}) {
  // The child only appends, so boxes of the previous run would otherwise be read as this one's.
  QFile::remove(boxesFile);
  ChildRun run;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("EW_CRASH_OP", sc.name);
  env.insert("EW_CRASH_APP", st.app().app());
  env.insert("EW_CRASH_DRIVE", st.app().drive());
  env.insert("EW_CRASH_BOXES", boxesFile);
  env.insert("EW_CRASH_ARG", st.arg());
  env.insert("HOME", st.app().root() + "/home");
  // Inserted after the common variables, so a station's own values win.
  const QMap<QString, QString> extra = st.childEnvironment();
  for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
  QDir().mkpath(st.app().root() + "/home");
  p.setProcessEnvironment(env);
  p.start(QCoreApplication::applicationFilePath(), {});
  QElapsedTimer clock;
  QByteArray out;
  while (p.state() != QProcess::NotRunning && !out.contains("go\n")) {
    p.waitForReadyRead(100);
    out += p.readAllStandardOutput();
  }
  run.started = out.contains("go\n");
  // Timed from "go", so the child's start-up does not shift the points. The undisturbed run's
  // length is measured from the same moment.
  clock.start();
  if (run.started && atMicros) {
    while (p.state() != QProcess::NotRunning && clock.nsecsElapsed() / 1000 < *atMicros) {
      // Waits about half of what is left, in a call that returns early if the child ends, then
      // sleeps the last 2 ms exactly. From 10000 us left it waits 5, 2 and 1 ms and sleeps the
      // remaining 2000 us, if each wait is on time.
      const qint64 left = *atMicros - clock.nsecsElapsed() / 1000;
      if (left > 2000) p.waitForFinished(static_cast<int>(left / 2000));
      else QThread::usleep(static_cast<unsigned long>(std::max<qint64>(left, 0)));
    }
    if (p.state() != QProcess::NotRunning) run.killed = breakRun(p);
  }
  // A child left alone, or one whose peer was cut, has two minutes to end; after that it is killed
  // and counted as crashed.
  if (p.state() != QProcess::NotRunning && !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    run.crashed = true;
  }
  if (run.killed) run.outlived = archiversThatOutlivedTheTool();  // at once: a fast one ends soon
  run.micros = clock.nsecsElapsed() / 1000;
  run.exitCode = p.exitCode();
  // Death by a signal is expected after our own kill and a crash in any other run.
  if (p.exitStatus() == QProcess::CrashExit && !run.killed) run.crashed = true;
  run.output = QString::fromLocal8Bit(out + p.readAllStandardOutput() + p.readAllStandardError());
  run.boxes = readBoxes(boxesFile);
  return run;
}

QString describe(const ChildRun& r) {
  QStringList boxes;
  for (const Box& b : r.boxes) boxes << b.text;
  return QString("boxes [%1]").arg(boxes.join(" / "));
}

// Every invariant after one run; "" entries never.
QStringList invariants(const Scenario& sc, const Station& st, const QStringList& before, const QStringList& outside,
                       const ChildRun& run) {
  QStringList broken;
  if (!run.started) broken << "the operation did not start: " + run.output.right(400);
  if (run.crashed) broken << "the operation crashed (exit " + QString::number(run.exitCode) + "): " + run.output.right(600);
  // Comes before sc.check, so the scenario reads databases in which the leftovers of a killed
  // writer are already rolled back.
  for (const QString& db : st.liveDatabases()) {
    const QString integrity = integrityOf(db);
    if (integrity != "ok") broken << QFileInfo(db).fileName() + " integrity: " + integrity;
  }
  const QStringList now = outsideSnapshot(st);
  if (now != outside) broken << "files outside the operation's folders changed";
  if (!run.outlived.isEmpty()) broken << "an archiver outlived the killed tool: " + run.outlived.join(", ");
  for (const QString& problem : sc.check(st, before, run.showed(sc.success))) broken << problem;
  return broken;
}

// Spreads the points evenly and leaves out both ends: a span of 1000 us with 4 points gives 200,
// 400, 600 and 800.
std::vector<qint64> pointsOver(qint64 span, int points) {
  std::vector<qint64> at;
  for (int i = 1; i <= points; ++i) at.push_back(span * i / (points + 1));
  return at;
}

// Free space left for each full-disk run: from none to 8 MiB, closer together at the low end.
std::vector<qint64> fillLevels(int points) {
  // The level grows with the square of i: 4 points give 0, 512 KiB, 2 MiB and 4.5 MiB.
  std::vector<qint64> at;
  for (int i = 0; i < points; ++i) at.push_back(i == 0 ? 0 : (qint64(8) << 20) * i * i / (points * points));
  return at;
}

}  // namespace

// With n points the summary counts 1 + 2n runs: the undisturbed one, then a broken run and its
// redo for each point.
Summary runMatrix(const Scenario& sc, Fault fault, int points) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  Summary summary;
  QTemporaryDir boxesDir;  // outside the station's folder, which a full disk fills
  const QString boxes = boxesDir.path() + "/boxes";
  const char* kind = fault == Fault::Kill ? "kill" : fault == Fault::FullDisk ? "full-disk" : "peer-cut";
  // A full-disk run puts only the station on the small filesystem; the checks and a peer made
  // for a redo keep their scratch where there is room.
  const auto make = [&] {
    std::optional<testsupport::ScopedEnv> tmp;
    if (fault == Fault::FullDisk) tmp.emplace("TMPDIR", testsupport::smallTmpfs().toLocal8Bit());
    return sc.make();
  };

  // The undisturbed run: it must succeed, and its length spreads the points.
  qint64 span = 0;
  {
    auto st = make();
    const QStringList before = sc.snapshot(*st), outside = outsideSnapshot(*st);
    const ChildRun run = runChild(sc, *st, boxes);
    ++summary.runs;
    QStringList broken = invariants(sc, *st, before, outside, run);
    if (!run.showed(sc.success)) broken << "the undisturbed run did not succeed: " + describe(run);
    for (const QString& b : broken) summary.failures << "undisturbed: " + b;
    // Only the kill and peer-cut points use the span; for a full disk this run just proves that
    // the scenario works undisturbed.
    span = run.micros;
  }

  const std::vector<qint64> at = fault == Fault::FullDisk ? fillLevels(points) : pointsOver(span, points);
  for (size_t i = 0; i < at.size(); ++i) {
    // A new station for each point, so the leftovers of one fault cannot colour the next.
    auto st = make();
    const QStringList before = sc.snapshot(*st), outside = outsideSnapshot(*st);
    QString filler;
    ChildRun run;
    QString point;
    if (fault == Fault::FullDisk) {
      filler = testsupport::fillUpTo(st->app().root(), at[i]);
      point = QString("%1 bytes free").arg(at[i]);
      run = runChild(sc, *st, boxes);
      // The space is given back before the checks and the redo, which then meet what the run left
      // behind and not a full disk.
      QFile::remove(filler);
    } else {
      point = QString("%1 us of %2").arg(at[i]).arg(span);
      run = runChild(sc, *st, boxes, at[i], [&](QProcess& p) {
        // After a cut the child lives on and must end by itself. Returning false leaves run.killed
        // unset, so the search for surviving archivers is skipped and a death by signal counts as
        // a crash.
        if (fault != Fault::Kill) {
          st->cutPeer();
          return false;
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        return true;
      });
    }
    ++summary.runs;
    for (const QString& b : invariants(sc, *st, before, outside, run))
      summary.failures << point + ": " + b + " (" + describe(run) + ")";

    // The redo, undisturbed, from whatever the broken run left.
    st->restartPeer();
    const ChildRun redo = runChild(sc, *st, boxes);
    ++summary.runs;
    // Held against the snapshots from before the broken run, not against the state between the two
    // runs, so damage that the redo leaves in place still shows.
    QStringList broken = invariants(sc, *st, before, outside, redo);
    // The redo need not succeed, but it has to tell the staff something. A crash is left out here
    // because the invariants report it already.
    if (redo.boxes.isEmpty() && !redo.crashed) broken << "the redo ended without a message";
    for (const QString& b : broken) summary.failures << point + ", redo: " + b + " (" + describe(redo) + ")";
  }
  std::printf("crash matrix %s/%s: runs %d, invariant failures %lld\n", qPrintable(sc.name), kind, summary.runs,
              static_cast<long long>(summary.failures.size()));
  std::fflush(stdout);
  return summary;
}

}  // namespace crashtest
