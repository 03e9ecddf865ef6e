// What "a" writes opens in the genuine readers (the unrar command and the extraction library),
// with byte-identical content, times and permissions; encrypted data only with the right password.
#include "archiver_support.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace archtest;

namespace {

// Repeatable pseudo-random bytes: the same size and seed give the same content, which the tests
// need because they build the expected tree anew for each comparison. The unsigned arithmetic
// wraps by definition, and the shift takes high bits because the low bits of such a generator
// repeat after short periods.
QByteArray noise(int size, unsigned seed) {
  QByteArray out(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 23);
  }
  return out;
}

// Keys ending in "/" are folders, the others files. The sizes cover an empty file, 1 byte, 32
// bytes, exactly 1 MiB (1048576) and 3 MiB plus 7 bytes (3145735), so content ends both on and
// just past a round size.
Tree sampleTree() {
  return {{"树/", {}},
          {"树/空文件夹/", {}},
          {"树/零.bin", {}},
          {"树/one", "1"},
          {"树/block", QByteArray(32, 'b')},
          {"树/中文 名字.txt", "内容 with spaces"},
          {"树/sub/", {}},
          {"树/sub/exact.bin", noise(1 << 20, 1)},
          {"树/sub/large.bin", noise(3 * (1 << 20) + 7, 2)}};
}

struct WriterCase {
  const char* name;
  QByteArray password;
};

class WriterInterop : public ::testing::TestWithParam<WriterCase> {};

// One archive is read back in three ways, by unrar, by the library and by our own "x", and each
// result must equal sampleTree(). Encrypted cases then go on to the refusals.
TEST_P(WriterInterop, GenuineReadersAcceptWhatIsWritten) {
  const QByteArray password = GetParam().password;
  QTemporaryDir root;
  writeTree(root.path(), sampleTree());
  const QString script = root.path() + "/树/one";
  ASSERT_EQ(chmod(QFile::encodeName(script).constData(), 0750), 0);
  // Set after writeTree and chmod, because writing the file would move its modification time
  // again. The time is a whole number of seconds, so it compares exactly below.
  const struct utimbuf times{1000000000, 1000000000};
  ASSERT_EQ(utime(QFile::encodeName(script).constData(), &times), 0);

  QStringList args{"a"};
  // Our program gets the switch only when there is a password, since a bare "-p" is a command line
  // error for it. unrar gets the switch in every case.
  if (!password.isEmpty()) args << passwordSwitch(password);
  args << "arc.rar" << "树";
  const Result made = rar(args, root.path());
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  const QString archive = root.path() + "/arc.rar";

  EXPECT_EQ(run("unrar", {"t", passwordSwitch(password), archive}, root.path()).code, 0);
  QTemporaryDir byUnrar;
  // The slash at the end makes unrar take the last argument as the target folder and not as a name
  // to extract.
  ASSERT_EQ(run("unrar", {"x", passwordSwitch(password), archive, byUnrar.path() + "/"}, root.path()).code, 0);
  EXPECT_EQ(describe(readTree(byUnrar.path())), describe(sampleTree()));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(byUnrar.path() + "/树/one").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtime, 1000000000);

  int error = 0;
  EXPECT_EQ(describe(libraryRead(archive, password, &error)), describe(sampleTree()));
  EXPECT_EQ(error, 0);

  QTemporaryDir byUs;
  QStringList back{"x", archive, byUs.path()};
  if (!password.isEmpty()) back << passwordSwitch(password);
  EXPECT_EQ(rar(back, root.path()).code, 0);
  EXPECT_EQ(describe(readTree(byUs.path())), describe(sampleTree()));

  // The checks below need an encrypted archive; a plain one has no password to get wrong.
  if (password.isEmpty()) return;
  EXPECT_EQ(run("unrar", {"t", "-pwrong", archive}, root.path()).code, 11);
  QTemporaryDir wrong;
  EXPECT_EQ(rar({"x", "-pwrong", archive, wrong.path()}, root.path()).code, 11);
  // Only regular files are counted, so folders made before the password failed don't matter, but a
  // file with undecrypted or partial content does.
  EXPECT_TRUE(regularFiles(wrong.path()).empty());
  // no password: an error, never a question (stdin stays an open, silent pipe)
  QTemporaryDir none;
  EXPECT_EQ(run(rarExe(), {"x", archive, none.path()}, root.path(), true).code, 11);
  EXPECT_TRUE(regularFiles(none.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Archiver, WriterInterop,
                         ::testing::Values(WriterCase{"stored", ""}, WriterCase{"encrypted", "wirtobalex471639"},
                                           WriterCase{"non_ascii_password", "密码 p@ss"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Updating an archive the genuine archiver made: its compressed entries are kept as they are.
TEST(ArchiverUpdate, KeepsGenuineEntriesAndReplacesSameNames) {
  QTemporaryDir root;
  const QString archive = root.path() + "/setup.rar";
  ASSERT_TRUE(QFile::copy(fixture("setup.rar"), archive));
  // QFile::copy carries the permissions over, so a read-only fixture would give an archive that
  // can't be updated.
  QFile(archive).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  int error = 0;
  // The expectation starts from what the library reads before the update, so every old entry is
  // compared without being listed here. start.exe must be among them, or the run would test adding
  // and not replacing.
  Tree expected = libraryRead(archive, {}, &error);
  ASSERT_EQ(error, 0);
  ASSERT_TRUE(expected.count("start.exe"));

  writeTree(root.path(), {{"start.exe", "new launcher"}, {"added/new.txt", "new"}});
  const Result r = rar({"a", "setup.rar", "start.exe", "added"}, root.path());
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  expected["start.exe"] = "new launcher";
  expected["added/"] = {};
  expected["added/new.txt"] = "new";
  EXPECT_EQ(describe(libraryRead(archive, {}, &error)), describe(expected));
  EXPECT_EQ(error, 0);
  // unrar tests the checksums of all entries, the kept compressed ones as well as the new ones.
  EXPECT_EQ(run("unrar", {"t", archive}, root.path()).code, 0);
}

}  // namespace
