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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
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

QStringList rowsOf(const fixtures::App& app, const QString& db, const QString& sql,
                   const platform::db::Params& params) {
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
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    result = "cannot check";
    if (sqlite3_prepare_v2(h, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      QStringList rows;
      while (sqlite3_step(st) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      result = rows.join("; ");
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return result;
}

// Everything under the run's root that the operation has no business changing.
QStringList outsideSnapshot(const Station& s) {
  const QString root = s.app().root();
  // HOME is the child's own: libraries keep their state there.
  QStringList skip{s.app().app(), s.app().drive() + "/CZKT", root + "/home"};
  skip << s.outputFolders();
  // The restore makes the answers whole beside an answer folder on another filesystem.
  const QString beside = s.app().drive() + "/.CZKT-restore-";
  QStringList out;
  for (const QString& line : filesWithContent(root)) {
    const QString path = root + '/' + line.section('=', 0, 0);
    bool inside = path.startsWith(beside);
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

// The disk of the station filled to the last byte; returns the filler's path.
QString fillDisk(const QString& folder) {
  const QString path = folder + "/filler";
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return path;
  struct statvfs sv {};
  if (::fstatvfs(fd, &sv) == 0 && sv.f_bavail > 0)
    (void)::posix_fallocate(fd, 0, static_cast<off_t>(sv.f_bavail) * static_cast<off_t>(sv.f_frsize));
  const QByteArray block(4096, 'f');
  for (int size = 4096; size > 0; size /= 2)
    while (::write(fd, block.constData(), static_cast<size_t>(size)) == size) {}
  ::close(fd);
  return path;
}

// Runs the child; with `faultAt`, calls `breakRun` when the child reaches that step, and lets it
// go on unless breakRun killed it (returns true).
ChildRun runChild(const Scenario& sc, const Station& st, const QString& scratch, int64_t faultAt = 0,
                  const std::function<bool(QProcess&)>& breakRun = {}) {
  const QString boxesFile = scratch + "/boxes", stepsFile = scratch + "/steps";
  QFile::remove(boxesFile);
  QFile::remove(stepsFile);
  ChildRun run;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("EW_CRASH_OP", sc.name);
  env.insert("EW_CRASH_APP", st.app().app());
  env.insert("EW_CRASH_DRIVE", st.app().drive());
  env.insert("EW_CRASH_BOXES", boxesFile);
  env.insert("EW_CRASH_STEPS", stepsFile);
  env.insert("EW_CRASH_ARG", st.arg());
  env.insert("EW_CRASH_FAULT_AT", QString::number(faultAt));
  env.insert("HOME", st.app().root() + "/home");
  // On the station's disk too, so that nothing the run writes escapes a full one.
  env.insert("TMPDIR", st.app().root() + "/home/tmp");
  const QMap<QString, QString> extra = st.childEnvironment();
  for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
  QDir().mkpath(st.app().root() + "/home/tmp");
  p.setProcessEnvironment(env);
  p.start(QCoreApplication::applicationFilePath(), {});
  QElapsedTimer clock;
  clock.start();
  QByteArray out;
  while (p.state() != QProcess::NotRunning && !out.contains("go\n")) {
    p.waitForReadyRead(100);
    out += p.readAllStandardOutput();
  }
  run.started = out.contains("go\n");
  if (run.started && faultAt > 0) {
    const QByteArray mark = "fault " + QByteArray::number(faultAt) + ' ';
    while (p.state() != QProcess::NotRunning && !out.contains(mark) && clock.elapsed() < 120000) {
      p.waitForReadyRead(100);
      out += p.readAllStandardOutput();
    }
    if (out.contains(mark)) {
      const qsizetype at = out.indexOf(mark) + mark.size();
      run.faulted = QString::fromLatin1(out.mid(at, out.indexOf('\n', at) - at));
      run.killed = breakRun(p);
      if (!run.killed) p.write("\n");
    }
  }
  if (p.state() != QProcess::NotRunning && !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    run.crashed = true;
  }
  if (run.killed) run.outlived = archiversThatOutlivedTheTool();  // at once: a fast one ends soon
  run.exitCode = p.exitCode();
  if (p.exitStatus() == QProcess::CrashExit && !run.killed) run.crashed = true;
  run.output = QString::fromLocal8Bit(out + p.readAllStandardOutput() + p.readAllStandardError());
  run.boxes = readBoxes(boxesFile);
  const QList<QByteArray> steps = testsupport::readFile(stepsFile).trimmed().split(' ');
  if (steps.size() == 4) {
    run.steps = steps[0].toLongLong();
    run.firstChange = steps[1].toLongLong();
    run.lastBox = steps[2].toLongLong();
    run.kinds = steps[3];
  }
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
  if (run.crashed)
    broken << "the operation crashed (exit " + QString::number(run.exitCode) + "): " + run.output.right(600);
  for (const QString& db : st.liveDatabases()) {
    const QString integrity = integrityOf(db);
    if (integrity != "ok") broken << QFileInfo(db).fileName() + " integrity: " + integrity;
  }
  const QStringList now = outsideSnapshot(st);
  if (now != outside) broken << "files outside the operation's folders changed";
  if (!run.outlived.isEmpty()) broken << "an archiver outlived the killed tool: " + run.outlived.join(", ");
  for (const QString& problem : sc.check(st, before, run)) broken << problem;
  return broken;
}

// The steps to fault: every one from the first change to the last box when they are no more
// than `points`; else `points` of them spread evenly, both ends included, and besides those the
// steps where the run goes from one kind of step to another: every step of a short stretch of
// one kind (a few deletes between file steps), the first and last few of a long one (rows copied
// one by one), so that a short window between long ones is never stepped over.
std::vector<int64_t> stepsToFault(int64_t first, int64_t last, const QByteArray& kinds, int points) {
  constexpr int64_t kEdge = 4;
  std::set<int64_t> at;
  const int64_t span = last - first + 1;
  if (first <= 0 || span <= 0) return {};
  if (span <= points) {
    for (int64_t s = first; s <= last; ++s) at.insert(s);
  } else {
    for (int i = 0; i < points; ++i) at.insert(first + (span - 1) * i / (points - 1));
    const auto kindOf = [&](int64_t s) { return s - 1 < kinds.size() ? kinds[static_cast<qsizetype>(s - 1)] : '?'; };
    for (int64_t s = first; s <= last;) {
      int64_t end = s;
      while (end + 1 <= last && kindOf(end + 1) == kindOf(s)) ++end;
      for (int64_t i = s; i <= end; ++i)
        if (i < s + kEdge || i > end - kEdge) at.insert(i);
      s = end + 1;
    }
  }
  return {at.begin(), at.end()};
}

const char* kindName(Fault fault) {
  return fault == Fault::Kill ? "kill" : fault == Fault::FullDisk ? "full-disk" : "peer-cut";
}

// The lines a part prints for the parent, among whatever else the run prints.
const QByteArray kResult = "crash result ";

void report(const QByteArray& key, const QString& value) {
  QString v = value;
  v.replace('\n', "\\n");
  const QByteArray line = kResult + key + ' ' + v.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

// One part of a case, in a private mount and network namespace of its own: a tmpfs for its
// stations (a full disk fills only that one; the synced writes of the databases cost nothing
// there, and a killed process loses nothing it wrote), and a loopback of its own, so that the
// FTP server of each part has port 21. The test program runs itself again with the filter.
class Part {
public:
  Part(const QString& gtestFilter, const QString& what, bool smallDisk) {
    QStringList prefix = {"-m", "-n", "--propagation", "private"};
    if (geteuid() != 0) prefix.prepend("-r");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("EW_SMALL_TMPFS", mount_.path());
    env.insert("EW_CRASH_PART", what);
    env.insert("EW_TEST_LOCKS", "port21");  // the namespace's port is the part's alone
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    const QString size = smallDisk ? "64m" : "1g";
    p_.start(
        QStandardPaths::findExecutable("unshare"),
        prefix + QStringList{
                     "sh", "-c",
                     "ip link set lo up && mount -t tmpfs -o size=" + size + ",mode=0755 ewcrash \"$0\" && exec \"$@\"",
                     mount_.path(), QCoreApplication::applicationFilePath(), "--gtest_filter=" + gtestFilter});
  }
  // Its result lines, key and value; `failure` when it did not run through.
  // Takes what it printed so far, so that no part waits on a full pipe; true once it ended.
  bool poll() {
    p_.waitForReadyRead(20);
    out_ += p_.readAll();
    return p_.state() == QProcess::NotRunning;
  }
  QList<QPair<QByteArray, QString>> results(QString* failure) {
    if (p_.state() != QProcess::NotRunning && !p_.waitForFinished(600000)) {
      p_.kill();
      p_.waitForFinished();
      *failure = "the part did not end";
    }
    const QByteArray out = out_ + p_.readAll();
    QList<QPair<QByteArray, QString>> lines;
    for (const QByteArray& line : out.split('\n')) {
      if (!line.startsWith(kResult)) continue;
      const QByteArray rest = line.mid(kResult.size());
      const qsizetype space = rest.indexOf(' ');
      lines.append({rest.left(space), QString::fromUtf8(rest.mid(space + 1))});
    }
    if (failure->isEmpty() &&
        (p_.exitStatus() != QProcess::NormalExit || p_.exitCode() != 0 || !out.contains("[  PASSED  ]")))
      *failure = "the part failed: " + QString::fromLocal8Bit(out.right(2000));
    return lines;
  }

private:
  QTemporaryDir mount_;
  QProcess p_;
  QByteArray out_;
};

bool namespacesHere() {
  const QString unshare = QStandardPaths::findExecutable("unshare");
  QStringList prefix = {"-m", "-n", "--propagation", "private"};
  if (geteuid() != 0) prefix.prepend("-r");
  return !unshare.isEmpty() && !QStandardPaths::findExecutable("ip").isEmpty() &&
         QProcess::execute(unshare, prefix + QStringList{"true"}) == 0;
}

}  // namespace

bool insidePart() { return !qEnvironmentVariableIsEmpty("EW_CRASH_PART") && !testsupport::smallTmpfs().isEmpty(); }

int partsPerCase() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("EW_CRASH_PARTS", &ok);
  return ok && n > 0 ? n : 4;
}

void runPart(const Scenario& sc, Fault fault) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QTemporaryDir scratchDir;  // outside the station's folder, which a full disk fills
  const QString scratch = scratchDir.path();
  // The station on the tmpfs; the checks and a peer made for a redo keep their scratch where
  // there is room.
  const auto make = [&] {
    testsupport::ScopedEnv tmp("TMPDIR", testsupport::smallTmpfs().toLocal8Bit());
    return sc.make();
  };
  qputenv("EW_CRASH_ROOM", QDir::tempPath().toLocal8Bit());
  const QString what = qEnvironmentVariable("EW_CRASH_PART");
  if (what == "count") {
    // The undisturbed run: it must succeed, and its steps are the ones to fault.
    auto st = make();
    const QStringList before = sc.snapshot(*st), outside = outsideSnapshot(*st);
    const ChildRun run = runChild(sc, *st, scratch);
    QStringList broken = invariants(sc, *st, before, outside, run);
    if (!run.showed(sc.success)) broken << "the undisturbed run did not succeed: " + describe(run);
    if (run.firstChange <= 0 || run.lastBox < run.firstChange)
      broken << "the undisturbed run changed nothing before its last box";
    for (const QString& b : broken) report("failure", "undisturbed: " + b);
    report("steps", QString("%1 %2 %3").arg(run.firstChange).arg(run.lastBox).arg(QString::fromLatin1(run.kinds)));
    return;
  }
  for (const QString& number : what.split(',', Qt::SkipEmptyParts)) {
    const int64_t step = number.toLongLong();
    auto st = make();
    const QStringList before = sc.snapshot(*st), outside = outsideSnapshot(*st);
    QString filler;
    ChildRun run = runChild(sc, *st, scratch, step, [&](QProcess& p) {
      if (fault == Fault::Kill) {
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        return true;
      }
      if (fault == Fault::FullDisk) filler = fillDisk(st->app().root());
      else st->cutPeer();
      return false;
    });
    run.diskFull = !filler.isEmpty();
    if (run.diskFull) QFile::remove(filler);
    const QString point = QString("step %1 (%2)").arg(step).arg(run.faulted.isEmpty() ? "not reached" : run.faulted);
    if (!run.faulted.isEmpty()) report("faulted", number);
    for (const QString& b : invariants(sc, *st, before, outside, run))
      report("failure", point + ": " + b + " (" + describe(run) + ")");

    // The redo, undisturbed, from whatever the broken run left.
    st->restartPeer();
    st->beforeRedo();
    const ChildRun redo = runChild(sc, *st, scratch);
    QStringList broken = invariants(sc, *st, before, outside, redo);
    if (redo.boxes.isEmpty() && !redo.crashed) broken << "the redo ended without a message";
    for (const QString& b : broken) report("failure", point + ", redo: " + b + " (" + describe(redo) + ")");
  }
}

std::optional<Summary> runMatrix(const Scenario& sc, Fault fault, const QString& innerFilter, int points) {
  if (!namespacesHere()) return std::nullopt;
  Summary summary;
  const bool smallDisk = fault == Fault::FullDisk;
  QString failure;
  int64_t first = 0, last = 0;
  QByteArray kinds;
  {
    Part count(innerFilter, "count", smallDisk);
    for (const auto& [key, value] : count.results(&failure)) {
      if (key == "failure") summary.failures << value;
      if (key != "steps") continue;
      const QStringList f = value.split(' ');
      first = f.value(0).toLongLong();
      last = f.value(1).toLongLong();
      kinds = f.value(2).toLatin1();
    }
    if (!failure.isEmpty()) summary.failures << "undisturbed: " + failure;
  }
  summary.steps = std::max<int64_t>(0, last - first + 1);

  // The steps dealt out over the parts, which run side by side.
  const std::vector<int64_t> steps = stepsToFault(first, last, kinds, points);
  const int parts = std::min<int>(sc.alone ? 1 : partsPerCase(), static_cast<int>(steps.size()));
  std::vector<QStringList> dealt(static_cast<size_t>(std::max(parts, 0)));
  for (size_t i = 0; i < steps.size(); ++i) dealt[i % dealt.size()] << QString::number(steps[i]);
  std::vector<std::unique_ptr<Part>> running;
  for (const QStringList& mine : dealt)
    running.push_back(std::make_unique<Part>(innerFilter, mine.join(','), smallDisk));
  QElapsedTimer clock;
  clock.start();
  for (bool ended = false; !ended && clock.elapsed() < 600000;) {
    ended = true;
    for (auto& part : running) ended = part->poll() && ended;
  }
  for (auto& part : running) {
    QString why;
    for (const auto& [key, value] : part->results(&why)) {
      if (key == "failure") summary.failures << value;
      if (key == "faulted") ++summary.faulted;
    }
    if (!why.isEmpty()) summary.failures << why;
  }
  std::printf("crash matrix %s/%s: steps %lld, faulted %d, invariant failures %lld\n", qPrintable(sc.name),
              kindName(fault), static_cast<long long>(summary.steps), summary.faulted,
              static_cast<long long>(summary.failures.size()));
  std::fflush(stdout);
  return summary;
}

}  // namespace crashtest
