// Writing a question's stored files back to disk.
#include "tool/workstation/question_files.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using platform::db::Value;
using testsupport::readFile;

namespace {

// One row of the FileConTentS table. In these tests type 1 stands for a file and type 0 for a
// folder. The content is a database value rather than a byte array, so a null content and an empty
// blob stay two different inputs.
struct Stored {
  const char* qst;
  const char* path;
  int type;
  Value content;
};

// The rows go in as listed, and the tests lean on that order: a repeated path ends with the later
// content, and a good row behind a bad one shows that the run went on. For an empty list the add
// is left out.
fixtures::App itemApp(std::initializer_list<Stored> rows) {
  fixtures::App app;
  fixtures::Rows r{"FileConTentS", {"qst_no", "filepath", "file_type", "FileContent"}, {}};
  for (const Stored& s : rows) r.values.push_back({s.qst, s.path, s.type, s.content});
  if (!r.values.empty()) app.add(app.fileDataDb(), r);
  return app;
}

Value bytes(const char* b) { return Value::blob(QByteArray(b)); }

}  // namespace

// One call covers several path rules at once: missing parent folders are created, a backslash
// separates like a slash, a null content still gives a file, and rows of another question stay
// out.
TEST(QuestionFiles, WritesTheTreeOfOneQuestion) {
  fixtures::App app = itemApp({
      {"Q1", "sub/dir/a.docx", 1, bytes("docx")},
      {"Q1", "sub2\\dir", 0, Value()},
      {"Q1", "empty.txt", 1, bytes("")},
      {"Q1", "null.txt", 1, Value()},
      {"Q1", "long.txt", 1, bytes("new")},
      {"Q1", "twice.txt", 1, bytes("first")},
      {"Q1", "twice.txt", 1, bytes("second")},
      {"Q1", "\\Sub\\DIR\\b.txt", 1, bytes("b")},  // a leading separator, another letter case
      {"Q2", "other.txt", 1, bytes("not this question")},
  });
  // The file on disk must be longer than the stored one. Writing "new" over it without truncating
  // would leave "newolder and longer content".
  const QString dest = app.mkdir("out");
  testsupport::writeFile(dest + "/long.txt", "an older and longer content");
  // The current error is state outside the call, so it is cleared first; otherwise the check below
  // could report something left over from the setup.
  platform::err().clear();
  modSaveFileTodb::RestoreQuestionFiles("Q1", dest);
  EXPECT_FALSE(platform::err().isSet()) << platform::err().description().toStdString();
  EXPECT_EQ(readFile(dest + "/sub/dir/a.docx"), "docx");
  EXPECT_TRUE(QFileInfo(dest + "/sub2/dir").isDir());
  EXPECT_TRUE(QFileInfo(dest + "/empty.txt").isFile());
  EXPECT_EQ(QFileInfo(dest + "/empty.txt").size(), 0);
  EXPECT_TRUE(QFileInfo(dest + "/null.txt").isFile());
  EXPECT_EQ(readFile(dest + "/long.txt"), "new");
  EXPECT_EQ(readFile(dest + "/twice.txt"), "second");
  EXPECT_EQ(readFile(dest + "/sub/dir/b.txt"), "b");
  // The row with \Sub\DIR has to end in the sub/dir that the first row made. On a file system that
  // tells letter case apart, a second folder Sub would show that the existing one was not matched.
  EXPECT_FALSE(QFileInfo::exists(dest + "/Sub"));
  EXPECT_FALSE(QFileInfo::exists(dest + "/other.txt"));
}

TEST(QuestionFiles, FailuresAreReportedAndTheRestIsWritten) {
  struct Case {
    const char* name;
    Stored bad;
    int number;
  };
  const Case cases[] = {
      {"leaves the folder", {"Q1", "../outside.txt", 1, bytes("x")}, platform::errnum::PathFileAccess},
      {"absolute", {"Q1", "C:\\outside.txt", 1, bytes("x")}, platform::errnum::PathFileAccess},
      {"below a file", {"Q1", "plain.txt/x.txt", 1, bytes("x")}, platform::errnum::PathNotFound},
      {"onto a folder", {"Q1", "folder", 1, bytes("x")}, platform::errnum::PathFileAccess},
  };
  for (const Case& c : cases) {
    fixtures::App app = itemApp({{"Q1", "plain.txt", 1, bytes("p")},
                                 {"Q1", "folder/in.txt", 1, bytes("i")},
                                 c.bad,
                                 {"Q1", "after.txt", 1, bytes("after")}});
    const QString dest = app.mkdir("out");
    platform::err().clear();
    modSaveFileTodb::RestoreQuestionFiles("Q1", dest);
    EXPECT_EQ(platform::err().number(), c.number) << c.name;
    EXPECT_EQ(readFile(dest + "/after.txt"), "after") << c.name;
    EXPECT_FALSE(QFileInfo::exists(app.app() + "/outside.txt")) << c.name;
  }
}

TEST(QuestionFiles, WithoutTheFileDatabaseNothingIsWritten) {
  fixtures::App app(fixtures::AppOptions().withoutFileData());
  const QString dest = app.mkdir("out");
  platform::err().clear();
  modSaveFileTodb::RestoreQuestionFiles("Q1", dest);
  EXPECT_TRUE(platform::err().isSet());
  EXPECT_TRUE(QDir(dest).isEmpty());
  // A question without rows is no failure.
  fixtures::App empty = itemApp({});
  // The first half leaves an error set, so it must be cleared before the second half can show that
  // zero rows set none.
  platform::err().clear();
  modSaveFileTodb::RestoreQuestionFiles("Q9", empty.mkdir("out"));
  EXPECT_FALSE(platform::err().isSet());
}

// A file that a running program holds cannot be written: the material would lack it, so it is a
// failure of the question like any other, and the later rows are still written.
TEST(QuestionFiles, AHeldFileIsAFailure) {
  fixtures::App app = itemApp(
      {{"Q1", "first.txt", 1, bytes("f")}, {"Q1", "busy", 1, bytes("new")}, {"Q1", "later.txt", 1, bytes("l")}});
  const QString dest = app.mkdir("out");
  QFile::copy("/bin/sleep", dest + "/busy");
  QProcess holder;
  holder.start(dest + "/busy", {"30"});
  ASSERT_TRUE(holder.waitForStarted());
  platform::err().clear();
  modSaveFileTodb::RestoreQuestionFiles("Q1", dest);
  holder.kill();
  holder.waitForFinished();
  EXPECT_EQ(platform::err().number(), platform::errnum::PermissionDenied);
  EXPECT_EQ(readFile(dest + "/later.txt"), "l");
  EXPECT_NE(readFile(dest + "/busy"), "new");
}

// On a read-only target (a read-only mount, which also holds for root) every file is refused
// as permission denied.
TEST(ReadOnlyInside, RefusedFilesAreAFailure) {
  // An empty path means there is no private tmpfs to mount on, as in an ordinary run of all tests,
  // and the test skips itself.
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs in a private mount namespace only";
  const QString dest = disk + "/ro";
  QDir().mkpath(dest);
  // Two steps are needed: binding the folder onto itself makes it a mount of its own, and the
  // remount then turns just that mount read-only while the rest of the disk stays writable.
  if (QProcess::execute("mount", {"--bind", dest, dest}) != 0 ||
      QProcess::execute("mount", {"-o", "remount,bind,ro", dest}) != 0)
    GTEST_SKIP() << "no read-only mount here";
  // The second file is empty, so no byte is ever written for it; creating it must already count as
  // refused.
  fixtures::App app = itemApp({{"Q1", "a.txt", 1, bytes("a")}, {"Q1", "b.txt", 1, bytes("")}});
  platform::err().clear();
  modSaveFileTodb::RestoreQuestionFiles("Q1", dest);
  EXPECT_EQ(platform::err().number(), platform::errnum::PermissionDenied);
  EXPECT_TRUE(QDir(dest).isEmpty());
  QProcess::execute("umount", {dest});
}

TEST(ReadOnly, QuestionFiles) { testsupport::runInnerTestsOnSmallTmpfs("ReadOnlyInside.*"); }

TEST(QuestionFiles, FolderChainRewritesThePath) {
  testsupport::TempApp app;
  const QString base = app.mkdir("base");
  struct Case {
    QString path;
    int type;
    QString rewritten;
    QStringList folders;
  };
  const Case cases[] = {
      {"a/b/c.txt", 1, "a/b/c.txt", {"a", "a/b"}}, {"d\\e", 0, "d/e", {"d", "d/e"}}, {"f.txt", 1, "f.txt", {}},
      {"g//h/", 2, "g//h/", {"g", "g/h"}},         {"../up", 0, "../up", {}},
  };
  for (const Case& c : cases) {
    QString path = c.path;
    modSaveFileTodb::CreateFolderChain(path, base, c.type);
    EXPECT_EQ(path, c.rewritten);
    for (const QString& f : c.folders) EXPECT_TRUE(QFileInfo(base + "/" + f).isDir()) << f.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(app.app() + "/up"));
  EXPECT_FALSE(QFileInfo::exists(base + "/f.txt"));
}
