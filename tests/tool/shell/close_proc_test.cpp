#include "tool/shell/close_proc.h"
#include "platform/process/process_list.h"
#include "tests/support/own_processes.h"
#include "tests/support/temp_app.h"

#include <QFile>

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Copies of /bin/sleep under the given names, started as children of the test; only they are
// visible to the process closer, and whatever is left is killed and reaped by pid at the end.
class Sleepers {
public:
  Sleepers() { testsupport::seeOnlyOwnChildren(); }
  ~Sleepers() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    testsupport::seeOnlyOwnChildren();
  }
  // Starts FILE (copied from /bin/sleep once) with argv[0] set to `argv0` (default: its path).
  pid_t start(const QString& file, const char* argv0 = nullptr) {
    const QString path = app_.path(file);
    if (!QFile::exists(path)) QFile::copy("/bin/sleep", path);
    const QByteArray exe = QFile::encodeName(path);
    QByteArray a0 = argv0 ? QByteArray(argv0) : exe, secs = "600";
    char* argv[] = {a0.data(), secs.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, environ), 0);
    pids_.push_back(pid);
    return pid;
  }
  // Waits until every child sleeps, so that afterwards only a signal can change its state.
  void settle() {
    for (pid_t pid : pids_)
      for (int i = 0; state(pid) != 'S'; ++i) {
        ASSERT_LT(i, 10000) << "child " << pid << " never went to sleep";
        ::usleep(1000);
      }
  }
  // Whether the settled child was killed (SIGKILL wakes it at once); reaps it then.
  bool killed(pid_t pid) {
    if (state(pid) == 'S') return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

private:
  static char state(pid_t pid) {
    const QByteArray stat = testsupport::readFile("/proc/" + QString::number(pid) + "/stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? '?' : stat.at(close + 2);
  }
  testsupport::TempApp app_;
  std::vector<pid_t> pids_;
};

}  // namespace

TEST(CloseProc, EndsTheLastProcessOfEachName) {
  Sleepers s;
  const pid_t a = s.start("chrome.exe"), b = s.start("chrome.exe");
  const pid_t baidu = s.start("baidubrowser.exe");  // 16 characters: longer than the kernel's short name
  const pid_t client = s.start("Zadudido.dll");
  const pid_t near = s.start("Zadudido");  // only an ".exe" entry also means the bare name
  const pid_t office = s.start("winword", "other-name");
  s.settle();
  EXPECT_EQ(modCloseProc::GetProcessIdByName("CHROME.exe"), std::max(a, b));
  modCloseProc::CloseBrowserProcesses();
  EXPECT_TRUE(s.killed(std::max(a, b)));
  EXPECT_FALSE(s.killed(std::min(a, b)));
  EXPECT_TRUE(s.killed(baidu));
  EXPECT_TRUE(s.killed(client));
  EXPECT_FALSE(s.killed(near));
  EXPECT_FALSE(s.killed(office));
  modCloseProc::CloseOfficeProcesses();  // WINWORD.EXE matches "winword", whatever argv[0] says
  EXPECT_TRUE(s.killed(office));
}

// A judging pass closes the office programs before it starts: one look at the processes for
// all four names.
TEST(CloseProc, OneWalkOfTheProcessesForAllNames) {
  Sleepers s;
  const pid_t word = s.start("WINWORD.EXE"), excel = s.start("excel"), flash = s.start("Flash.exe");
  s.settle();
  int walks = 0;
  platform::process::setListFilter([&, self = ::getpid()](const platform::process::ProcessInfo& p) {
    if (p.pid == word) ++walks;  // every walk passes the child once
    return p.parentPid == self;
  });
  modCloseProc::CloseOfficeProcesses();
  EXPECT_EQ(walks, 1);
  EXPECT_TRUE(s.killed(word));
  EXPECT_TRUE(s.killed(excel));
  EXPECT_TRUE(s.killed(flash));
}

TEST(CloseProc, MatchesTheExecutableNotArgv0AndIgnoresCase) {
  Sleepers s;
  const pid_t upper = s.start("Chrome.EXE");
  const pid_t disguised = s.start("sleepy", "chrome.exe");
  s.settle();
  EXPECT_EQ(modCloseProc::KillProcess("chrome.exe", 0), 1);
  EXPECT_TRUE(s.killed(upper));
  EXPECT_FALSE(s.killed(disguised));
  EXPECT_EQ(modCloseProc::KillProcess("chrome.exe", 0), 0);  // none left: nothing happens
  EXPECT_EQ(modCloseProc::GetProcessIdByName("firefox.exe"), 0);
  modCloseProc::CloseBrowserProcesses();  // nothing of the list runs: no effect, no error
  EXPECT_FALSE(s.killed(disguised));
}

TEST(CloseProc, ImageNameRule) {
  struct Case {
    const char* image;
    const char* listed;
    bool match;
  };
  const Case cases[] = {
      {"chrome", "chrome.exe", true},
      {"CHROME.EXE", "chrome.exe", true},
      {"chrome", "chrome", true},
      {"chrome.exe", "chrome", false},
      {"Zadudido.dll", "Zadudido.dll", true},
      {"Zadudido", "Zadudido.dll", false},
      {"xchrome", "chrome.exe", false},
      {"", ".exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::process::imageNameMatches(c.image, c.listed), c.match) << c.image << " / " << c.listed;
}
