/*
 * Runs real programs through runAndWait and checks what the child received, how its end is
 * reported and what happens to it when its parent dies. The child's own output goes to /dev/null,
 * so scripts with something to tell write it to a file whose path follows the script text and
 * arrives as $0. A child that ran gives a status with code and signal, while a failed start throws
 * platform::RunError. Some tests change this process itself, such as its standard streams, and put
 * that back.
 */
#include "platform/process/command_runner.h"
#include "platform/current_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::process::runAndWait;

TEST(CommandRunner, ArgumentsArriveUnchangedInTheWorkingFolder) {
  testsupport::TempApp app;
  const QString out = app.path("args.txt");
  const QString work = app.mkdir("work dir");
  // printf repeats its format for each argument, so the empty string shows up as an empty line and
  // a split "a b" would show up as two.
  runAndWait("/bin/sh", {"-c", "printf '%s\\n' \"$PWD\" \"$@\" > \"$0\"", out, "a b", "", "\"q\" *", "中文"}, work);
  EXPECT_EQ(testsupport::readFile(out), (work + "\na b\n\n\"q\" *\n中文\n").toUtf8());
}

TEST(CommandRunner, WaitsForTheChildAndReturnsItsStatus) {
  testsupport::TempApp app;
  const QString done = app.path("done");
  // The sleep makes a runner that returns too early miss the file.
  const auto st = runAndWait("/bin/sh", {"-c", "sleep 0.3; echo x > \"$0\"; exit 7", done});
  EXPECT_EQ(testsupport::readFile(done), "x\n");  // written just before the child ended
  EXPECT_EQ(st.code, 7);
  EXPECT_EQ(st.signal, 0);
  EXPECT_EQ(runAndWait("/bin/sh", {"-c", "kill -9 $$"}).signal, 9);
}

// The archiver's chatter must not reach the terminal the tool was started from.
TEST(CommandRunner, StdioIsNullAndNoDescriptorLeaks) {
  testsupport::TempApp app;
  const QString out = app.path("fds.txt");
  const int leaky = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaky, 3);
  // $$ stays the outer shell's pid inside $(...), so readlink sees that shell's streams and not
  // the pipe of the substitution.
  runAndWait("/bin/sh", {"-c",
                         "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); read x; echo $? > \"$0\"; "
                         "echo \"$s\" >> \"$0\"; ls /proc/self/fd >> \"$0\"; echo to-stdout; echo to-stderr >&2",
                         out});
  ::close(leaky);
  const QList<QByteArray> lines = testsupport::readFile(out).trimmed().split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_NE(lines[0], "0");  // read met end of file at once
  EXPECT_EQ(lines.mid(1, 3), QList<QByteArray>({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_FALSE(lines.contains(QByteArray::number(leaky)));
}

TEST(CommandRunner, StartFailures) {
  testsupport::TempApp app;
  const QString plain = app.write("plain.txt", "not a program");
  struct Case {
    QString program;
    QString folder;
    int number;
  };
  // A folder in the program's place counts as not permitted, and a missing working folder has a
  // number of its own, apart from a missing program.
  const Case cases[] = {
      {app.path("missing"), "", platform::errnum::FileNotFound},
      {plain, "", platform::errnum::PermissionDenied},
      {app.app(), "", platform::errnum::PermissionDenied},
      {"/bin/true", app.path("no such folder"), platform::errnum::PathNotFound},
  };
  for (const auto& c : cases) {
    try {
      runAndWait(c.program, {}, c.folder);
      ADD_FAILURE() << c.program.toStdString();
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), c.number) << c.program.toStdString();
    }
  }
}

// A tool started with its standard streams closed still tells a failed start from a start.
TEST(CommandRunner, StartFailureWithTheStandardStreamsClosed) {
  testsupport::TempApp app;
  int saved[3];
  // The copies start at 3 to stay clear of the numbers about to be closed, and close-on-exec keeps
  // them out of the child.
  for (int fd = 0; fd <= 2; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Newly opened descriptors now take the lowest free numbers, 0 to 2, the very ones a child's
  // standard streams need.
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  int number = 0;
  int code = -1;
  try {
    runAndWait(app.path("missing"), {});
  } catch (const platform::RunError& e) {
    number = e.number();
  }
  try {
    code = runAndWait("/bin/sh", {"-c", "exit 3"}).code;
  } catch (const platform::RunError&) {}
  for (int fd = 0; fd <= 2; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  // Checked only now, because a failure message needs the restored streams.
  EXPECT_EQ(number, platform::errnum::FileNotFound);
  EXPECT_EQ(code, 3);
}

// A child of the runner ends with the process that started it, also when that one is killed.
TEST(CommandRunner, ChildEndsWhenTheToolIsKilled) {
  testsupport::TempApp app;
  const QString pidFile = app.path("child.pid");
  // Orphans come to this process, so the child's end can be waited for here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  // The forked copy must leave through _exit, or it would go on running the tests.
  if (tool == 0) {
    try {
      // The rename shows the pid file only once it is complete, and exec lets sleep keep the pid
      // written there.
      runAndWait("/bin/sh", {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 30", pidFile});
    } catch (...) {}
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    child = testsupport::readFile(pidFile).trimmed().toInt();
    if (child == 0) ::usleep(10'000);
  }
  ::kill(tool, SIGKILL);
  ::waitpid(tool, nullptr, 0);
  ASSERT_GT(child, 0) << "the child never started";
  int status = 0;
  pid_t ended = 0;
  // The killed tool is already reaped, so its orphan now belongs to this process and waitpid can
  // find it. The wait is about 3 seconds, far below the 30 of the sleep, so a normal end cannot
  // pass for a kill.
  for (int i = 0; i < 300 && ended == 0; ++i) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) ::usleep(10'000);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, child) << "the child outlived the tool";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(CommandRunner, EnvironmentEntriesReachOnlyTheChildsEnvironment) {
  testsupport::TempApp app;
  const QString out = app.path("env.txt");
  {
    testsupport::ScopedEnv kept("EW_RUNNER_KEPT", "kept");
    testsupport::ScopedEnv replaced("EW_RUNNER_REPLACED", "old");
    runAndWait("/bin/sh",
               {"-c",
                "printf '%s|%s|%s|' \"$EW_RUNNER_KEPT\" \"$EW_RUNNER_REPLACED\" \"$EW_RUNNER_NEW\" > \"$0\"; "
                "tr '\\0' ' ' < /proc/$$/cmdline >> \"$0\"; env | grep -c '^EW_RUNNER_REPLACED=' >> \"$0\"",
                out},
               {}, {"EW_RUNNER_REPLACED=new value", "EW_RUNNER_NEW=-psecret"});
  }
  const QByteArray text = testsupport::readFile(out);
  EXPECT_TRUE(text.startsWith("kept|new value|-psecret|")) << text.constData();
  // The expected prefix is 5 + 10 + 9 = 24 characters long; the command line follows it.
  EXPECT_FALSE(text.mid(24).contains("secret")) << text.constData();  // not on the command line
  EXPECT_TRUE(text.endsWith(" 1\n")) << text.constData();             // one variable of the name
  EXPECT_EQ(qgetenv("EW_RUNNER_NEW"), QByteArray());                  // not in our own
}
