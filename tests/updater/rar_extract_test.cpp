#include "platform/rar/rar_extract.h"
#include "archiver/add.h"
#include "platform/exit.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tests/updater/updater_support.h"
#include "updater/rar_dll.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::MsgIcon;
using testsupport::readFile;

namespace {

// The contents all differ, so a mixed-up entry shows. Index 1 needs a subfolder to be created, and
// index 2 is the one the damage test breaks, leaving two good entries before it and one after.
const QList<updtest::RarEntry> kFour = {
    {"one.txt", "first"}, {"sub/two.txt", "second"}, {"three.txt", "third entry"}, {"four.txt", "fourth"}};

// The constructor does the whole extraction, so the fields hold the outcome as soon as the object
// exists. The archive itself lies in dest and therefore appears in any listing of it.
struct ExtractRun {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  QString archive;
  QString dest;
  bool result = false;
  bool ended = false;

  explicit ExtractRun(const QByteArray& bytes, int mode = 0) {
    archive = app.write("tmp/setup.rar", bytes);
    dest = app.path("tmp");
    run(mode);
  }
  void run(int mode) {
    // When ExtractRar ends the program, the exception skips the assignment and result stays false.
    // A plain failure also gives false, so ended is what tells the two apart.
    ended = updtest::endsProgram([&] { result = mRarDll::ExtractRar(mode, archive, dest, {}); });
  }
};

void expectFatal(const testsupport::ScriptedUi& ui, const QString& text) {
  // The assertion keeps boxes()[0] from being read on an empty list. It leaves only this helper,
  // and the calling test goes on.
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].text, text);
  EXPECT_EQ(ui.boxes()[0].title, "解压缩错误");
  EXPECT_EQ(ui.boxes()[0].icon, MsgIcon::Exclamation);
}

}  // namespace

TEST(RarExtract, UpdatePackageFixture) {
  ExtractRun r(readFile(QStringLiteral(EW_RAR_FIXTURES "/setup.rar")));
  EXPECT_TRUE(r.result);
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(r.ui.boxes().isEmpty());
  EXPECT_EQ(readFile(r.app.path("tmp/system32/voderav.dll")).size(), 5000);
  EXPECT_EQ(readFile(r.app.path("tmp/initSystem/client.ini")).size(), 4);
  EXPECT_TRUE(QFileInfo(r.app.path("tmp/start.exe")).isFile());
  EXPECT_GT(r.ui.pumps(), 0);
  // The genuine archiver stores a folder's entry after its content; the folder keeps its time.
  auto mtime = [&](const char* name) { return QFileInfo(r.app.path(name)).lastModified(); };
  EXPECT_EQ(mtime("tmp/system32"), mtime("tmp/start.exe"));
  EXPECT_EQ(mtime("tmp/initSystem"), mtime("tmp/system32/voderav.dll"));
}

TEST(RarExtract, EmptyArchiveAndTestModeWriteNothing) {
  // This archive has a signature, a main header and an end header but no entries, and that counts
  // as success.
  ExtractRun empty(updtest::buildRar({}).bytes);
  EXPECT_TRUE(empty.result);
  EXPECT_TRUE(empty.ui.boxes().isEmpty());

  // Mode 1 goes through all four entries without writing them, so the archive is the only thing
  // left in the folder.
  ExtractRun tested(updtest::buildRar(kFour).bytes, 1);
  EXPECT_TRUE(tested.result);
  EXPECT_EQ(QDir(tested.dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"setup.rar"});
}

TEST(RarExtract, CommentIsShownBeforeTheFirstEntry) {
  ExtractRun r(updtest::buildRar(kFour, QStringLiteral("更新说明 v2")).bytes);
  EXPECT_TRUE(r.result);
  // One box for four entries shows that the comment is not repeated for each of them.
  ASSERT_EQ(r.ui.boxes().size(), 1);
  EXPECT_EQ(r.ui.boxes()[0].text, "更新说明 v2");
  EXPECT_EQ(r.ui.boxes()[0].title, "Comment");
  EXPECT_EQ(r.ui.boxes()[0].icon, MsgIcon::Information);
  EXPECT_EQ(readFile(r.dest + "/four.txt"), "fourth");
}

TEST(RarExtract, DamageInTheThirdEntryKeepsTheFirstTwo) {
  struct Case {
    const char* what;
    bool header;  // damage the header instead of the data
    const char* text;
  } cases[] = {{"checksum error", false, "CRC error"}, {"broken header", true, "File header broken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::BuiltRar built = updtest::buildRar(kFour);
    if (c.header) built.bytes[built.headerAt[2] + 4] = 0;  // a header size of 0
    else built.bytes[built.dataAt[2]] = static_cast<char>(built.bytes[built.dataAt[2]] ^ 0x55);
    ExtractRun r(built.bytes);
    EXPECT_TRUE(r.ended);
    expectFatal(r.ui, c.text);
    EXPECT_EQ(readFile(r.dest + "/one.txt"), "first");
    EXPECT_EQ(readFile(r.dest + "/sub/two.txt"), "second");
    EXPECT_FALSE(QFileInfo::exists(r.dest + "/four.txt"));
  }
}

TEST(RarExtract, ArchivesThatCannotBeOpenedEndTheProgram) {
  testsupport::TempApp app;
  const QString missing = app.path("tmp/setup.rar");
  const QString text = app.write("tmp/notes.rar", "this is not an archive at all");
  struct Case {
    QString path;
    QString message;
  } cases[] = {{missing, "不能打开 " + missing}, {text, text + " 不是rar文件"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    testsupport::ScriptedUi ui;
    EXPECT_EQ(updtest::endCode([&] { mRarDll::ExtractRar(0, c.path, app.path("tmp"), {}); }), 1);
    expectFatal(ui, c.message);
  }
}

TEST(RarExtract, ResultCodesAndTheirMessages) {
  struct Case {
    int code;
    bool open;     // else processing
    QString text;  // empty: no message, no end
  } cases[] = {{11, true, "内存不足"},
               {12, true, "A: archive header broken"},
               {13, true, "A 不是rar文件"},
               {15, true, "不能打开 A"},
               {14, true, ""},
               {16, true, ""},
               {12, false, "CRC error"},
               {13, false, "Bad volume"},
               {14, false, "Unknown archive format"},
               {15, false, "Volume open error"},
               {16, false, "File create error"},
               {17, false, "File close error"},
               {18, false, "Read error"},
               {19, false, "Write error"},
               {11, false, ""},
               {20, false, ""},
               {21, false, ""},
               {22, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << (c.open ? " open" : " process"));
    testsupport::ScriptedUi ui;
    platform::ProgramEndTrap trap;
    bool ended = false;
    try {
      c.open ? mRarDll::ShowRarOpenError(c.code, "A") : mRarDll::ShowRarProcessError(c.code);
    } catch (const platform::ProgramEnded&) {
      ended = true;
    }
    EXPECT_EQ(ended, !c.text.isEmpty());
    if (c.text.isEmpty()) EXPECT_TRUE(ui.boxes().isEmpty());
    else expectFatal(ui, c.text);
  }
}

TEST(RarExtract, NamesThatLeaveTheDestinationAreNotWritten) {
  testsupport::TempApp app;
  const QString outside = app.root() + "/outside";
  QDir().mkpath(outside);
  app.mkdir("tmp");
  QFile::link(outside, app.path("tmp/link"));
  const QList<updtest::RarEntry> entries = {
      {"../escape.txt", "x"},           {"a/../../escape2.txt", "x"},
      {"link/inside.txt", "x"},         {"evil", "", false, 0120777, "../../outside"},
      {"setup.rar", "not the package"}, {"ok/plain.txt", "plain"}};
  testsupport::ScriptedUi ui;
  const QByteArray package = updtest::buildRar(entries).bytes;
  const QString archive = app.write("tmp/setup.rar", package);
  bool result = false;
  EXPECT_FALSE(updtest::endsProgram([&] { result = mRarDll::ExtractRar(0, archive, app.path("tmp"), {}); }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(ui.boxes().isEmpty());
  EXPECT_EQ(readFile(app.path("tmp/ok/plain.txt")), "plain");
  EXPECT_EQ(readFile(archive), package);
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(app.path("tmp/evil")) || QFileInfo(app.path("tmp/evil")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(app.root() + "/escape.txt"));
  EXPECT_FALSE(QFileInfo::exists(app.path("escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(app.path("escape2.txt")));

  struct Case {
    const char* name;
    bool safe;
  } names[] = {
      {"a/b.txt", true}, {"a\\b.txt", true}, {"/etc/x", false}, {"..", false},        {"a/../b", false},
      {"c:x", false},    {"link/x", false},  {"link", false},   {"setup.rar", false}, {"ok/new/deeper.txt", true}};
  const platform::rar::Destination dest(app.path("tmp").toStdString(), archive.toStdString());
  for (const Case& c : names)
    EXPECT_EQ(platform::rar::check(dest, c.name, false).refused == platform::rar::Refusal::None, c.safe) << c.name;
}

// One refused entry, wherever it lies, makes the whole extraction fail without a box; what is
// in the way inside the package itself cannot be created, which is fatal.
TEST(RarExtract, OneRefusedEntryFailsTheExtraction) {
  struct Case {
    const char* what;
    QList<updtest::RarEntry> entries;
    QString fatal;  // empty: the call returns false
  } cases[] = {
      {"name leaving tmp", {{"a.txt", "a"}, {"../escape.txt", "x"}}, ""},
      {"link entry", {{"evil", "", false, 0120777, "/etc"}, {"a.txt", "a"}}, ""},
      {"the package itself", {{"a.txt", "a"}, {"setup.rar", "not the package"}}, ""},
      // the library gives its first 1024 characters only: written, it would be another file
      {"name longer than the library gives",
       {{"a.txt", "a"}, {QString("p").repeated(200).append('/').repeated(5) + QString("x").repeated(30)}},
       ""},
      {"file where a folder must be", {{"a", "a"}, {"a/b.txt", "b"}}, "File create error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractRun r(updtest::buildRar(c.entries).bytes);
    EXPECT_EQ(r.ended, !c.fatal.isEmpty());
    if (c.fatal.isEmpty()) {
      EXPECT_FALSE(r.result);
      EXPECT_TRUE(r.ui.boxes().isEmpty());
    } else {
      expectFatal(r.ui, c.fatal);
    }
  }
}

// Folders keep the archive's time, also when their content is written after their entry.
TEST(RarExtract, FoldersGetTheArchiveTimes) {
  ExtractRun r(updtest::buildRar({{"a", "", true}, {"a/b", "", true}, {"a/b/c.txt", "c"}, {"a/d.txt", "d"}}).bytes);
  EXPECT_TRUE(r.result);
  for (const char* name : {"a", "a/b", "a/b/c.txt", "a/d.txt"})
    EXPECT_EQ(QFileInfo(r.dest + "/" + name).lastModified().toSecsSinceEpoch(), 1766300000) << name;
}

// Entries come out without set-uid, set-gid and sticky bits, under the umask.
TEST(RarExtract, ModesFollowTheUmask) {
  struct Case {
    const char* name;
    unsigned stored;
    unsigned expected;
  } cases[] = {{"plain", 0100644, 0644},  {"setuid", 0104755, 0755}, {"setgid", 0102755, 0755},
               {"sticky", 0101777, 0755}, {"open", 0100777, 0755},   {"private", 0100600, 0600}};
  QList<updtest::RarEntry> entries;
  for (const Case& c : cases) entries.append({c.name, "x", false, c.stored});
  const mode_t before = umask(022);
  ExtractRun r(updtest::buildRar(entries).bytes);
  umask(before);
  EXPECT_TRUE(r.result);
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(r.dest + "/" + c.name).constData(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
  }
}

// Data that cannot be had (no password given) leaves the extraction failed, with no box.
TEST(RarExtract, EntriesThatFailMakeTheExtractionFail) {
  testsupport::TempApp source;
  rarcli::Options add;
  add.command = 'a';
  add.password = "secret";
  add.excludeBase = true;
  add.archive = (source.root() + "/encrypted.rar").toStdString();
  add.names = {source.write("foo.txt", "foo").toStdString(), source.write("bar.txt", "bar").toStdString()};
  ASSERT_EQ(rarcli::add(add), 0);
  const QByteArray encrypted = readFile(source.root() + "/encrypted.rar");
  struct Case {
    const char* what;
    QByteArray archive;
    QString password;
    bool result;
  } cases[] = {
      {"data encrypted", encrypted, "", false},
      {"genuine, data encrypted", readFile(QStringLiteral(EW_RAR_FIXTURES "/rar4-encrypted-data.rar")), "", false},
      {"genuine RAR 5, data encrypted", readFile(QStringLiteral(EW_RAR_FIXTURES "/512-17.dat")), "", false},
      {"headers encrypted", readFile(QStringLiteral(EW_RAR_FIXTURES "/rar4-encrypted-headers.rar")), "", false},
      {"with the password", encrypted, "secret", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempApp app;
    testsupport::ScriptedUi ui;
    const QString archive = app.write("tmp/setup.rar", c.archive);
    bool result = !c.result;
    EXPECT_FALSE(updtest::endsProgram([&] { result = mRarDll::ExtractRar(0, archive, app.path("tmp"), c.password); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ui.texts(), QStringList());
    EXPECT_EQ(QFileInfo::exists(app.path("tmp/foo.txt")), c.result);
  }
}
