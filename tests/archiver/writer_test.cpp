// What "a" writes opens in the genuine readers (the unrar command and the extraction library) and
// in the other readers a user has (libarchive's bsdtar, 7-Zip with its RAR codec where installed),
// with byte-identical content, times and permissions; encrypted data only with the right password.
#include "archiver_support.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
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

// Every entry as libarchive lists it: "name type size mtime mode" per line, in name order. The
// listing goes through bsdtar's mtree output, the one that gives exact times.
std::string libarchiveList(const QString& archive, const QString& workdir) {
  const Result r =
      run("bsdtar", {"-cf", "-", "--format=mtree", "--options=!all,type,size,time,mode", "@" + archive}, workdir);
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  std::map<std::string, std::string> lines;
  for (const QByteArray& line : r.out.split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> fields = line.split(' ');
    QByteArray name;
    for (qsizetype i = 0; i < fields[0].size(); ++i) {  // octal escapes of every byte outside ASCII
      if (fields[0][i] == '\\' && i + 3 < fields[0].size()) {
        name += static_cast<char>(fields[0].mid(i + 1, 3).toInt(nullptr, 8));
        i += 3;
      } else {
        name += fields[0][i];
      }
    }
    std::map<QString, QString> keys;
    for (qsizetype i = 1; i < fields.size(); ++i) {
      const QString field = QString::fromLatin1(fields[i]);
      keys[field.section('=', 0, 0)] = field.section('=', 1);
    }
    QStringList values{keys["type"]};
    if (keys.count("size")) values << keys["size"];
    values << keys["time"].section('.', 0, 0) << keys["mode"];
    lines[name.mid(2).toStdString()] = values.join(' ').toStdString();
  }
  std::string out;
  for (const auto& [name, rest] : lines) out += name + " " + rest + "\n";
  return out;
}

// The same, from the files the archive was made of.
std::string diskList(const QString& root, const Tree& tree) {
  std::string out;
  for (const auto& [rel, content] : tree) {
    const QString name = rel.endsWith('/') ? rel.chopped(1) : rel;
    struct stat st {};
    EXPECT_EQ(lstat(QFile::encodeName(root + "/" + name).constData(), &st), 0) << name.toStdString();
    const bool folder = S_ISDIR(st.st_mode);
    out += name.toStdString() + (folder ? " dir " : " file " + std::to_string(st.st_size) + " ") +
           std::to_string(st.st_mtime) + " " + QByteArray::number(st.st_mode & 07777, 8).toStdString() + "\n";
  }
  return out;
}

// 7-Zip with its RAR codec, where it is installed; by its full path, since an archiver on the
// tests' PATH would change what the features find.
QString sevenZipWithRar5() {
  static const QString found = [] {
    const QString program = QStandardPaths::findExecutable("7z", {"/usr/local/bin", "/usr/bin", "/bin"});
    return !program.isEmpty() && run(program, {"i"}, QDir::tempPath()).out.contains("Rar5") ? program : QString();
  }();
  return found;
}

struct WriterCase {
  const char* name;
  QByteArray password;
};

class WriterInterop : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterInterop, GenuineReadersAcceptWhatIsWritten) {
  const QByteArray password = GetParam().password;
  QTemporaryDir root;
  writeTree(root.path(), sampleTree());
  const QString script = root.path() + "/树/one";
  ASSERT_EQ(chmod(QFile::encodeName(script).constData(), 0750), 0);
  const struct utimbuf times { 1000000000, 1000000000 };
  ASSERT_EQ(utime(QFile::encodeName(script).constData(), &times), 0);

  QStringList args{"a"};
  if (!password.isEmpty()) args << passwordSwitch(password);
  args << "arc.rar"
       << "树";
  const Result made = rar(args, root.path());
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  const QString archive = root.path() + "/arc.rar";

  EXPECT_EQ(run("unrar", {"t", passwordSwitch(password), archive}, root.path()).code, 0);
  QTemporaryDir byUnrar;
  ASSERT_EQ(run("unrar", {"x", passwordSwitch(password), archive, byUnrar.path() + "/"}, root.path()).code, 0);
  EXPECT_EQ(describe(readTree(byUnrar.path())), describe(sampleTree()));
  auto expectModeAndTime = [](const QString& path) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtime, 1000000000);
  };
  expectModeAndTime(byUnrar.path() + "/树/one");

  int error = 0;
  EXPECT_EQ(describe(libraryRead(archive, password, &error)), describe(sampleTree()));
  EXPECT_EQ(error, 0);

  QTemporaryDir byUs;
  QStringList back{"x", archive, byUs.path()};
  if (!password.isEmpty()) back << passwordSwitch(password);
  EXPECT_EQ(rar(back, root.path()).code, 0);
  EXPECT_EQ(describe(readTree(byUs.path())), describe(sampleTree()));
  expectModeAndTime(byUs.path() + "/树/one");

  // libarchive: names, sizes, times and modes; the bytes only of stored data, since it cannot
  // decrypt RAR 5 data (not the genuine archiver's either)
  EXPECT_EQ(libarchiveList(archive, root.path()), diskList(root.path(), sampleTree()));
  if (password.isEmpty()) {
    QTemporaryDir byBsdtar;
    const Result r = run("bsdtar", {"-xf", archive, "-C", byBsdtar.path()}, root.path());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(describe(readTree(byBsdtar.path())), describe(sampleTree()));
    expectModeAndTime(byBsdtar.path() + "/树/one");
  }
  if (const QString sevenZip = sevenZipWithRar5(); !sevenZip.isEmpty()) {
    QTemporaryDir by7z;
    const Result r = run(sevenZip, {"x", "-y", passwordSwitch(password), "-o" + by7z.path(), archive}, root.path());
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(describe(readTree(by7z.path())), describe(sampleTree()));
    expectModeAndTime(by7z.path() + "/树/one");
  }

  if (password.isEmpty()) return;
  EXPECT_EQ(run("unrar", {"t", "-pwrong", archive}, root.path()).code, 11);
  QTemporaryDir wrong;
  EXPECT_EQ(rar({"x", "-pwrong", archive, wrong.path()}, root.path()).code, 11);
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
