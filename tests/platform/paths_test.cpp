/*
 * Checks the path helpers: splitting and joining with either separator, refusing unsuitable names,
 * finding files regardless of case, and finding the mount point of a folder. Most cases are plain
 * text; the lookup uses a temporary folder, and the mount test uses a child process with a mount
 * of its own.
 */
#include "platform/paths.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(Paths, FileNameAfterEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\data\\512-17.dat", "512-17.dat"},
      {"/home/u/512-17.dat", "512-17.dat"},
      {"a/b\\c.dat", "c.dat"},
      {"a\\b/c.dat", "c.dat"},
      {"plain.dat", "plain.dat"},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fileNameOf(c.path), QString::fromUtf8(c.name)) << c.path;
}

TEST(Paths, PlainNames) {
  const char* good[] = {"512", "512_17", "张三", "a.b", "move512.dat", "DAVU"};
  // Dots are fine inside a name, but not doubled; a leading dash, a colon, separators and control
  // characters are refused.
  const char* bad[] = {"", ".", "..", "a/b", "a\\b", "c:", "-rf", "a..b", "x\ny", "/..", "a\tb"};
  for (auto n : good) EXPECT_TRUE(isPlainName(QString::fromUtf8(n))) << n;
  for (auto n : bad) EXPECT_FALSE(isPlainName(QString::fromUtf8(n))) << n;
}

TEST(Paths, JoinConvertsBackslashes) {
  EXPECT_EQ(joinPath("/app", "redu\\test1\\question.mdb"), "/app/redu/test1/question.mdb");
  EXPECT_EQ(joinPath("/", "CZKT"), "/CZKT");
  EXPECT_EQ(AppPaths("/app/", "/").join("tmp"), "/app/tmp");
}

TEST(Paths, ResolvesWithoutRegardToCase) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("Redu/TEST1");
  testsupport::writeFile(dir.path() + "/Redu/TEST1/Question.MDB", "x");
  testsupport::writeFile(dir.path() + "/exact.txt", "y");
  EXPECT_EQ(resolveNoCase(dir.path(), "redu\\test1\\question.mdb"), dir.path() + "/Redu/TEST1/Question.MDB");
  EXPECT_EQ(resolveNoCase(dir.path(), "exact.txt"), dir.path() + "/exact.txt");
  EXPECT_FALSE(resolveNoCase(dir.path(), "redu/test2/question.mdb"));
  EXPECT_FALSE(resolveNoCase(dir.path(), "../etc/passwd"));
  EXPECT_FALSE(resolveNoCase(dir.path(), "/etc/passwd"));
  // Parts that exist take their spelling on disk (Redu); the rest is kept as asked.
  EXPECT_EQ(resolveNoCaseForCreate(dir.path(), "redu/new/file"), dir.path() + "/Redu/new/file");
}

TEST(Paths, DriveRootIsTheMountPointOfAFolder) {
  EXPECT_EQ(mountPointOf("/"), "/");
  QTemporaryDir dir;
  const QString mnt = dir.path() + "/mnt";
  QDir().mkpath(mnt);
  // The mount exists only in the child's namespace, so the child must do the lookup and send the
  // answer back.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A private mount namespace, so that the tmpfs is seen by nobody else.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") != 0)
      _exit(77);
    QDir().mkpath(mnt + "/exam/client");
    QByteArray got = mountPointOf(mnt + "/exam/client").toLocal8Bit();
    if (write(fds[1], got.constData(), static_cast<size_t>(got.size())) < 0) _exit(1);
    // _exit skips destructors, so the child does not remove the temporary folder the parent still
    // uses.
    _exit(0);
  }
  // With the parent's write end open, read would block forever if the child exits without writing.
  close(fds[1]);
  char buf[4096];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Tested before n, because a child that could not mount sends nothing.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_GT(n, 0);
  EXPECT_EQ(QString::fromLocal8Bit(buf, static_cast<int>(n)), QDir(mnt).canonicalPath());
}
