// Prints the time and memory (peak resident set) that Voziviz (to its login window) and
// Zadudido (to its first window) take from their start, against a minimal Qt program showing
// one window, all under the offscreen platform, and the ratio for Voziviz last. The programs
// run from a demo application folder; runs alternate so that a busy machine weighs on all alike.
// A Voziviz whose first window is not the login window (an error box) fails the benchmark.
//   bench-startup [FOLDER]   FOLDER: where Voziviz and Zadudido are (default: this build's stage)
#include "common/settings.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 15;

struct Run {
  double ms = 0;
  long rssKb = 0;
};

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One start to the first window; false when the program did not end at a window, or not at the
// one named `expected` ("" = any), whose name and title then go to `shown`.
bool runOnce(const QString& program, const QByteArray& expected, const QString& errFile, Run* out, QString* shown) {
  const std::string path = QFile::encodeName(program).toStdString();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("EW_EXPECT_WINDOW=", 0) != 0)
      env.push_back(v);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back(std::string("LD_PRELOAD=") + EW_FIRST_WINDOW);
  if (!expected.isEmpty()) env.push_back("EW_EXPECT_WINDOW=" + expected.toStdString());
  const std::string errPath = QFile::encodeName(errFile).toStdString();
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const double start = nowMs();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  out->ms = nowMs() - start;
  out->rssKb = ru.ru_maxrss;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    QFile err(errFile);
    if (err.open(QIODevice::ReadOnly))
      for (const QByteArray& line : err.readAll().split('\n'))
        if (line.startsWith("first window: ")) *shown = QString::fromUtf8(line.mid(14));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeApp(const QString& app, const QString& programs) {
  platform::AppPaths::setCurrent(platform::AppPaths(app, app));
  if (!common::Settings::setValue("DatabasePassword", "bench-db-password") ||
      !common::Settings::setValue("SystemFolder", app + "/system32"))
    return false;
  QProcess demo;
  demo.setStandardOutputFile(QProcess::nullDevice());
  demo.start(EW_DEMO_DATA, {app, "item"});
  if (!demo.waitForFinished(60000) || demo.exitStatus() != QProcess::NormalExit || demo.exitCode() != 0) return false;
  for (const char* p : {"Voziviz", "Zadudido"})
    if (!QFile::copy(programs + '/' + p, app + '/' + p)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  const QStringList args = qapp.arguments();
  const QString stage = args.size() > 1 ? args[1] : QStringLiteral(EW_STAGE_DIR);
  // The demo data refuses the root filesystem (it asks for a mount of its own); a RAM
  // filesystem is one and keeps the disk out of the start-up times.
  QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/bench-startup-XXXXXX")
                                                                  : QDir::tempPath() + "/bench-startup-XXXXXX");
  if (!dir.isValid() || !makeApp(dir.path(), stage)) {
    std::fputs("could not make the application folder\n", stderr);
    return 1;
  }
  struct Program {
    const char* label;
    QString path;
    QByteArray window;  // the window it must show first; empty: any
    std::vector<Run> runs;
  };
  Program programs[] = {{"minimal Qt window", QStringLiteral(EW_MINIMAL), {}, {}},
                        {"Voziviz to its login window", dir.filePath("Voziviz"), "frmLoginWindow", {}},
                        {"Zadudido to its first window", dir.filePath("Zadudido"), {}, {}}};
  const QString errFile = dir.filePath("stderr.txt");
  for (int i = 0; i < kRuns; ++i)
    for (Program& p : programs) {
      Run r;
      QString shown;
      if (!runOnce(p.path, p.window, errFile, &r, &shown)) {
        if (!shown.isEmpty())
          std::fprintf(stderr, "%s: the first window shown was %s\n", p.label, shown.toUtf8().constData());
        else std::fprintf(stderr, "%s did not reach a window\n", p.label);
        return 1;
      }
      p.runs.push_back(r);
    }
  double median[3];
  for (int k = 0; k < 3; ++k) {
    auto& runs = programs[k].runs;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    const Run& m = runs[runs.size() / 2];
    median[k] = m.ms;
    std::printf("%-30s %7.1f ms (median of %d), %6.1f MB\n", programs[k].label, m.ms, kRuns, double(m.rssKb) / 1024);
  }
  std::printf("Zadudido: ratio %.2f\n", median[2] / median[0]);
  std::printf("ratio: %.2f (Voziviz against the minimal window; goal: under 2.5)\n", median[1] / median[0]);
  return 0;
}
