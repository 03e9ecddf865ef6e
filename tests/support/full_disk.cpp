/*
 * Runs selected tests a second time in a private mount namespace with a small tmpfs, and offers
 * those inner tests helpers to empty, fill and list it. The outer test starts this same program
 * under unshare with a gtest filter and judges the run by its exit code and its output.
 * EW_SMALL_TMPFS links the two halves: it carries the folder to the inner run, and where it is
 * unset the program is the outer one.
 */
#include "tests/support/full_disk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {
namespace {

const char* const kInsideEnv = "EW_SMALL_TMPFS";

}  // namespace

namespace {

// "" when the inner tests passed, else their output; `skipped` when they could not run.
QString runInner(const QString& gtestFilter, bool* skipped) {
  *skipped = false;
  const QString unshare = QStandardPaths::findExecutable("unshare");
  QStringList prefix = {"-m", "--propagation", "private"};
  // An ordinary user needs -r, which maps them to root in a new user namespace; mounting is
  // refused otherwise.
  if (geteuid() != 0) prefix.prepend("-r");
  // A trial run of "true" shows whether such a namespace can be made at all, so that a refusal
  // skips the test instead of failing it.
  if (unshare.isEmpty() || QProcess::execute(unshare, prefix + QStringList{"true"}) != 0) {
    *skipped = true;
    return "no private mount namespace here";
  }
  // The shell below gets this folder as $0, mounts the tmpfs on it and then replaces itself with
  // the test program. The mount exists only in that namespace and goes away with it.
  QTemporaryDir dir;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kInsideEnv, dir.path());
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The test's own folder may be gone, an earlier test's temporary one.
  p.setWorkingDirectory(QDir::tempPath());
  // 64 MiB of tmpfs (room for an application folder); the tests fill it further themselves.
  p.start(unshare,
          prefix + QStringList{"sh", "-c", "mount -t tmpfs -o size=64m,mode=0755 ewsmall \"$0\" && exec \"$@\"",
                               dir.path(), QCoreApplication::applicationFilePath(), "--gtest_filter=" + gtestFilter});
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return "the inner run did not end";
  }
  const QString out = QString::fromLocal8Bit(p.readAll());
  // Skipped: the tmpfs could not be mounted (the program never ran), or a test skipped and none failed.
  const bool ran = out.contains("[==========]");
  if ((!ran && out.contains("mount:")) || (out.contains("[  SKIPPED ]") && !out.contains("[  FAILED  ]"))) {
    *skipped = true;
    return out;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !out.contains("[  PASSED  ]")) return out;
  return {};
}

}  // namespace

void runInnerTestsOnSmallTmpfs(const QString& gtestFilter) {
  // The inner program carries the variable, so a filter that also matches the outer test cannot
  // start a further run.
  if (!qEnvironmentVariableIsEmpty(kInsideEnv)) GTEST_SKIP() << "the inner run itself";
  bool skipped = false;
  const QString out = runInner(gtestFilter, &skipped);
  if (skipped) GTEST_SKIP() << out.toStdString();
  EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}

QStringList filesUnder(const QString& folder) {
  QStringList out;
  for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
    if (f != "filler") out << f;
  for (const QString& d : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
    for (const QString& f : filesUnder(folder + "/" + d)) out << d + "/" + f;
  return out;
}

QString smallTmpfs() {
  const QString dir = qEnvironmentVariable(kInsideEnv);
  if (dir.isEmpty()) return dir;
  for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    // A link to a folder is removed as a file, so the folder it points to keeps its contents.
    if (e.isDir() && !e.isSymLink()) QDir(e.filePath()).removeRecursively();
    else QFile::remove(e.filePath());
  }
  return dir;
}

QByteArray noiseBytes(int size) {
  QByteArray b(size, Qt::Uninitialized);
  unsigned s = 7;
  // The fixed seed gives the same bytes on every run. The shift takes bits 23 to 30, since the low
  // bits of such a generator repeat after short periods.
  for (char& c : b) c = static_cast<char>((s = s * 1103515245u + 12345u) >> 23);
  return b;
}

QString fillUpTo(const QString& folder, int64_t leave) {
  const QString path = folder + "/filler";
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return {};
  const QByteArray block(4096, 'f');
  for (;;) {
    struct statvfs st {};
    if (statvfs(QFile::encodeName(folder).constData(), &st) != 0) break;
    // Measured anew after every flush, because space is taken in whole blocks. With 4096-byte
    // blocks, an empty filler, 12288 bytes free and 6000 to leave, the chunks are 4096 and 2192,
    // and 4096 bytes stay free.
    const int64_t free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    if (free <= leave) break;
    const int64_t chunk = std::min<int64_t>(block.size(), free - leave);
    if (f.write(block.constData(), chunk) != chunk || !f.flush()) break;
  }
  return path;
}

}  // namespace testsupport
