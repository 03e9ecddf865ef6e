/*
 * Checks which program a name given to ShellAndWait leads to, and that the tests themselves run
 * with a PATH holding only known tools. Small scripts are placed in the application folder, on
 * PATH and in the current folder, and each writes its own tag into one output file, so the tag
 * read back tells which script ran. Current folder and environment belong to the whole process and
 * are put back afterwards.
 */
#include "tool/shell/shell_and_wait.h"
#include "platform/current_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"
#include "tests/support/test_path.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A script that writes its own tag into $EW_RUN_OUT.
QString writeTagScript(const QString& path, const QString& tag) {
  testsupport::writeFile(path, ("#!/bin/sh\necho " + tag + " > \"$EW_RUN_OUT\"\n").toUtf8());
  // Without the execute right the script could not be started and a correct lookup would look like
  // a failure.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace

TEST(ShellAndWait, FindsBareNamesInTheAppFolderThenOnPathNeverInTheCurrentFolder) {
  testsupport::TempApp app;
  const QString bin = app.root() + "/bin";
  const QString cwd = app.root() + "/cwd";
  QDir().mkpath(cwd);
  writeTagScript(app.path("both"), "app");
  writeTagScript(bin + "/both", "path");
  writeTagScript(app.path("rar.exe"), "app-exe");
  writeTagScript(bin + "/onpath", "path");
  writeTagScript(cwd + "/planted", "cwd");
  writeTagScript(cwd + "/rel.exe", "relative");
  const QByteArray oldCwd = QFile::encodeName(QDir::currentPath());
  // The empty entry and the dot both mean the current folder in an ordinary PATH search; "planted"
  // must stay unfound all the same.
  testsupport::ScopedEnv path("PATH", (":.:" + bin + ":/usr/bin:/bin").toUtf8());
  QDir::setCurrent(cwd);
  const QString out = app.root() + "/out";
  testsupport::ScopedEnv runOut("EW_RUN_OUT", QFile::encodeName(out));

  struct Case {
    const char* program;
    const char* tag;
  };  // tag nullptr: error 53
  // A bare name is tried in the application folder first, also with .exe added and without regard
  // to case. A name with a folder part, with either slash, is taken from the current folder.
  const Case cases[] = {
      {"both", "app"},           {"rar", "app-exe"},   {"RAR.EXE", "app-exe"},
      {"onpath", "path"},        {"planted", nullptr}, {".\\rel.exe", "relative"},
      {"./rel.exe", "relative"}, {"", nullptr},        {"missing", nullptr},
  };
  for (const auto& c : cases) {
    // Removes the tag of the round before, so that a program that never ran cannot pass on old
    // output.
    QFile::remove(out);
    try {
      Module1::ShellAndWait(QString::fromUtf8(c.program));
      // Read right after the call, so this also shows that ShellAndWait returns only when the
      // script has finished.
      EXPECT_EQ(testsupport::readFile(out), QByteArray(c.tag ? c.tag : "(error)") + "\n") << c.program;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(c.tag, nullptr) << c.program;
      EXPECT_EQ(e.number(), platform::errnum::FileNotFound) << c.program;
      EXPECT_EQ(e.source(), "Module1.ShellAndWait");
      EXPECT_FALSE(QFile::exists(out));
    }
  }
  QDir::setCurrent(QFile::decodeName(oldCwd));
}

// A tool installed on the machine is not on the tests' PATH: a feature that looks for the
// archiver beside itself finds none there, whatever the machine holds.
TEST(ShellAndWait, TestsRunWithAPathOfTheirOwn) {
  const QStringList path = QString::fromLocal8Bit(qgetenv("PATH")).split(':');
  ASSERT_EQ(path.size(), 1) << path.join(':').toStdString();
  // The System filter makes the listing include entries such as broken links, which would
  // otherwise go unnoticed.
  for (const QString& entry : QDir(path[0]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
    EXPECT_TRUE(testsupport::pathTools().contains(entry)) << entry.toStdString();
  testsupport::TempApp app;  // an application folder without an archiver
  for (const char* archiver : {"rar", "rar.exe", "7z"})
    EXPECT_TRUE(Module1::FindProgram(archiver).isEmpty()) << archiver;
}
