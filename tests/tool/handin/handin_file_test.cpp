/*
 * Splits hand-in file names into candidate and exam number, and runs hand-in files through a real
 * archiver in both directions. PackHandInFile turns the folder 512_17 and question.mdb in a work
 * folder into 512-17.dat beside them; ExtractIntoScratch unpacks such a file in a scratch folder.
 * Both take the password from the ArchivePassword setting at the time of the call, so a test sets
 * it first. Reader failures show up as a false return plus a box recorded by the scripted UI,
 * while the writer throws. Tests that loop over cases delete the work and scratch folders between
 * rounds, because leftovers could pass for a result.
 */
#include "tool/handin/handin_file.h"
#include "common/settings.h"
#include "handin_test_support.h"
#include "platform/current_error.h"
#include "tests/support/scripted_ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

using namespace handin;

// The candidate number is the text before the first "-" of the bare file name, the exam number the
// text between the last "-" and the extension: 517-88-2.dat gives 517 and 2, and the 88 is
// dropped.
TEST(HandInFileName, Rules) {
  struct Case {
    const char* path;
    const char* name;
    const char* stu;
    const char* stuOrEmpty;
    // Null where the name yields no exam number, as with no "-" at all or nothing after the last
    // one.
    const char* exam;
  };
  const Case cases[] = {
      {"D:\\hand-ins\\512-17.dat", "512-17.dat", "512", "512", "17"},
      {"/home/staff/hand-ins/512-A-17.dat", "512-A-17.dat", "512", "512", "17"},
      {"517-88-2.dat", "517-88-2.dat", "517", "517", "2"},
      {"move517.dat", "move517.dat", "move517.dat", "", nullptr},
      {"-88.dat", "-88.dat", "", "", "88"},
      {"/a-b/512.dat", "512.dat", "512.dat", "", nullptr},  // a folder's "-" never counts
      {"512-.dat", "512-.dat", "512", "512", nullptr},
  };
  for (const auto& c : cases) {
    const QString name = HandInFileName(QString::fromUtf8(c.path));
    EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.path;
    // Two different fallbacks tell "no number" from "empty number": move517.dat gives the whole
    // name here and an empty string below, so there is no value; -88.dat gives an empty string
    // both times, so the value exists and is empty.
    EXPECT_EQ(CandidateNoOf(name).value_or(name), QString::fromUtf8(c.stu)) << c.path;
    EXPECT_EQ(CandidateNoOf(name).value_or(QString()), QString::fromUtf8(c.stuOrEmpty)) << c.path;
    EXPECT_EQ(ExamNoOf(name), c.exam ? std::optional<QString>(QString::fromUtf8(c.exam)) : std::nullopt) << c.path;
  }
  EXPECT_EQ(ScratchCopyName("512"), "move512.dat");
}

// Google Test builds a new fixture object for each test, so every test has its own application
// folder and its own record of boxes.
class HandInFileRun : public ::testing::Test {
protected:
  fixtures::App app{handintest::bareFolder()};
  testsupport::ScriptedUi ui;
};

TEST_F(HandInFileRun, WriterThenReaderRoundTrip) {
  const QString work = app.mkdir("DAVU/test2/TMP");
  testsupport::writeFile(work + "/512_17/W1/报告.docx", QByteArray(5000, 'r'));
  testsupport::writeFile(work + "/512_17/子目录/答案.txt", "answer");
  // Holds no file, so it can come back only if the archive stores folders as entries of their own.
  QDir().mkpath(work + "/512_17/empty");
  testsupport::writeFile(work + "/question.mdb", "database bytes");
  fixtures::installArchiver(app, "DAVU/rar.exe");
  PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17");
  ASSERT_TRUE(QFileInfo::exists(work + "/512-17.dat"));

  // Unpacking the same file twice shows that the reader leaves the hand-in file in place and works
  // in whatever scratch folder it is given.
  for (const char* folder : {"tmp", "twice"}) {
    const QString scratch = app.mkdir(folder);
    EXPECT_TRUE(ExtractIntoScratch(scratch, work + "/512-17.dat", "512"));
    EXPECT_EQ(testsupport::readFile(scratch + "/question.mdb"), QByteArray("database bytes"));
    EXPECT_EQ(testsupport::readFile(scratch + "/512_17/W1/报告.docx").size(), 5000);
    EXPECT_EQ(testsupport::readFile(scratch + "/512_17/子目录/答案.txt"), QByteArray("answer"));
    EXPECT_TRUE(QFileInfo(scratch + "/512_17/empty").isDir());
    // The reader works on a copy: the archiver and the hand-in file, renamed to move512.dat, are
    // both put into the scratch folder and stay there.
    EXPECT_TRUE(QFileInfo(scratch + "/rar.exe").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(scratch + "/move512.dat"));
  }
}

// Opens a file kept with the sources instead of one packed here, so a change made to writer and
// reader alike, which a round trip would not notice, fails on it.
TEST_F(HandInFileRun, GenuineHandInFileUnpacks) {
  const QString scratch = app.mkdir("tmp");
  ASSERT_TRUE(ExtractIntoScratch(scratch, QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"), "512"));
  EXPECT_EQ(testsupport::readFile(scratch + "/question.mdb").size(), 43);
  EXPECT_EQ(testsupport::readFile(scratch + "/512_17/W1/report.docx").size(), 20000);
  EXPECT_EQ(testsupport::readFile(scratch + "/512_17/子目录/答案.txt").size(), 4801);
}

TEST_F(HandInFileRun, WrongPasswordLeavesNoDatabase) {
  common::Settings::setValue("ArchivePassword", "not-the-password");
  const QString scratch = app.mkdir("twice");
  EXPECT_FALSE(ExtractIntoScratch(scratch, QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"), "512"));
  EXPECT_FALSE(QFileInfo::exists(scratch + "/question.mdb"));
  EXPECT_EQ(ui.texts(), QStringList{QStringLiteral("交卷文件解压失败！")});
}

// The password travels in the archiver's own environment, never on a command line, and the
// archives still open with it (a blank in the password included).
TEST_F(HandInFileRun, PasswordStaysOffTheCommandLines) {
  for (const QString& password : {QStringLiteral("wirtobalex471639"), QStringLiteral("two words")}) {
    common::Settings::setValue("ArchivePassword", password);
    const QString log = app.path("archiver.log");
    // The log is compared as a whole further down, so the runs of the previous password must be
    // gone.
    QFile::remove(log);
    const QString work = app.mkdir("DAVU/test2/TMP");
    testsupport::writeFile(work + "/512_17/a.txt", "answer");
    testsupport::writeFile(work + "/question.mdb", "database bytes");
    fixtures::installRecordingArchiver(app, "DAVU/rar.exe", log);
    fixtures::installRecordingArchiver(app, "rar.exe", log);
    PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17");
    // An a.txt left from the previous password would make a failed extraction look like a good
    // one.
    QDir(app.path("tmp")).removeRecursively();
    const QString scratch = app.mkdir("tmp");
    EXPECT_TRUE(ExtractIntoScratch(scratch, work + "/512-17.dat", "512"));
    EXPECT_EQ(testsupport::readFile(scratch + "/512_17/a.txt"), "answer");

    // With a blank in the password the quotes enclose the switch as well: a password of a b is
    // expected as "-pa b".
    const QString quoted = password.contains(' ') ? '"' + ("-p" + password) + '"' : "-p" + password;
    // Exactly two runs are expected, one packing and one unpacking. The password appears in the
    // RAR variable and in none of the bracketed arguments.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(log)),
              "args: [a] [512-17.dat] [512_17] [question.mdb]\nRAR=" + quoted +
                  "\n"
                  "args: [x] [move512.dat]\nRAR=" +
                  quoted + "\n");
    // without the password the data stays closed
    QDir(scratch).removeRecursively();
    app.mkdir("tmp");
    common::Settings::setValue("ArchivePassword", "not-the-password");
    EXPECT_FALSE(ExtractIntoScratch(scratch, work + "/512-17.dat", "512"));
    EXPECT_FALSE(QFileInfo::exists(scratch + "/512_17/a.txt"));
    // The next round must not find this round's archive, which was made with another password.
    QDir(work).removeRecursively();
  }
}

// Every hand-in file written with a password stays closed without it, also for passwords that
// look like switches; the ones the archiver would not take as a password are refused.
TEST_F(HandInFileRun, WrittenFilesNeedTheirPassword) {
  struct Case {
    const char* password;
    bool refused;
  };
  // Passwords that begin with "-" work as long as more follows. A lone "-" would make the switch
  // -p-, which the archiver takes as an instruction not to ask for a password.
  const Case cases[] = {{"wirtobalex471639", false}, {"two words", false}, {"-x", false}, {"--", false}, {"-", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ui.clear();
    common::Settings::setValue("ArchivePassword", c.password);
    const QString work = app.mkdir("DAVU/test2/TMP");
    testsupport::writeFile(work + "/512_17/a.txt", "answer");
    testsupport::writeFile(work + "/question.mdb", "database bytes");
    fixtures::installArchiver(app, "DAVU/rar.exe");
    const QString out = app.path("opened");
    if (c.refused) {
      // The writer reports the refusal by throwing, before any archive exists; the reader below
      // shows a box and returns false.
      EXPECT_THROW(PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17"), platform::RunError);
      EXPECT_FALSE(QFileInfo::exists(work + "/512-17.dat"));
      const QString scratch = app.mkdir("tmp");
      EXPECT_FALSE(
          ExtractIntoScratch(scratch, QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"), "512"));
      EXPECT_EQ(ui.texts(), QStringList{QStringLiteral("压缩密码不能是“-”")});
      EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
      EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
      // No copy in the scratch folder: the password is checked before the hand-in file is brought
      // over.
      EXPECT_FALSE(QFileInfo::exists(scratch + "/move512.dat"));
    } else {
      const auto packed = PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17");
      ASSERT_EQ(packed.code, 0);
      QDir().mkpath(out);
      // Runs the archiver directly and without a password. The closing slash marks the last
      // argument as the target folder.
      EXPECT_THROW(fixtures::runArchiver({"x", work + "/512-17.dat", out + '/'}, out), std::exception);
      EXPECT_FALSE(QFileInfo::exists(out + "/512_17/a.txt"));
    }
    QDir(work).removeRecursively();
    QDir(out).removeRecursively();
    QDir(app.path("tmp")).removeRecursively();
  }
}

// Whatever the archiver left, only a clean run is an unpacked file.
TEST_F(HandInFileRun, FailedExtractionIsNoUnpacking) {
  struct Case {
    const char* what;
    bool damage;
    // Shell text run after the archiver has done its work. "kill -9 $$" makes the shell kill
    // itself, so everything is unpacked and yet the process ends by a signal.
    const char* after;
  };
  const Case cases[] = {
      {"answer entry fails its checksum", true, ""},
      {"archiver ended by a signal", false, "kill -9 $$"},
  };
  for (const Case& c : cases) {
    ui.clear();
    const QString work = app.mkdir("DAVU/test2/TMP");
    testsupport::writeFile(work + "/512_17/W1/report.docx", QByteArray(4000, 'r'));
    testsupport::writeFile(work + "/question.mdb", "database bytes");
    fixtures::installArchiver(app, "DAVU/rar.exe");
    PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17");
    if (c.damage) {
      // The byte changed lies 500 bytes past the entry's name, well inside the 4000 bytes of the
      // report; a much shorter report would make the helper return false.
      ASSERT_TRUE(handintest::damageEntry(work + "/512-17.dat", "512_17/W1/report.docx"));
    }
    fixtures::installRecordingArchiver(app, "rar.exe", app.path("archiver.log"), c.after);
    QDir(app.path("tmp")).removeRecursively();
    const QString scratch = app.mkdir("tmp");
    EXPECT_FALSE(ExtractIntoScratch(scratch, work + "/512-17.dat", "512")) << c.what;
    EXPECT_TRUE(QFileInfo::exists(scratch + "/question.mdb")) << c.what;  // what the archiver left is not enough
    EXPECT_EQ(ui.texts(), QStringList{QStringLiteral("交卷文件解压失败！")}) << c.what;
    // The check above does not stop the test, and indexing an empty list would.
    if (!ui.boxes().isEmpty()) {
      EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
      EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
    }
    QDir(work).removeRecursively();
  }
}

TEST_F(HandInFileRun, PasswordThatCannotBeGivenRunsNothing) {
  struct Case {
    const char* what;
    // Run after the recorder is installed and right before the extraction, so each case spoils
    // just one thing.
    std::function<void()> prepare;
    const char* text;
  };
  const Case cases[] = {
      {"settings readable by others",
       [] {
         QFile::setPermissions(common::Settings::filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
       },
       "设置文件"},
      {"double quote in the password", [] { common::Settings::setValue("ArchivePassword", "a\"b"); },
       "压缩密码中不能含有双引号"},
  };
  for (const Case& c : cases) {
    ui.clear();
    const QString log = app.path("archiver.log");
    // The recorder creates this log when it runs, so a log that is still missing at the end proves
    // the archiver was not started.
    QFile::remove(log);
    fixtures::installRecordingArchiver(app, "rar.exe", log);
    c.prepare();
    QDir(app.path("tmp")).removeRecursively();
    const QString scratch = app.mkdir("tmp");
    EXPECT_FALSE(
        ExtractIntoScratch(scratch, QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"), "512"))
        << c.what;
    ASSERT_EQ(ui.texts().size(), 1) << c.what;
    EXPECT_TRUE(ui.texts()[0].startsWith(QString::fromUtf8(c.text))) << ui.texts()[0].toStdString();
    EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
    EXPECT_FALSE(QFileInfo::exists(log)) << c.what;
    // Permissions are restored before the password is written, so the next case fails for its
    // double quote and not for a settings file others can read.
    QFile::setPermissions(common::Settings::filePath(), QFile::ReadOwner | QFile::WriteOwner);
    common::Settings::setValue("ArchivePassword", "wirtobalex471639");
  }
}

// The check shows its box itself as well as returning false. It also has to find RAR.EXE on a file
// system where that is a different name from rar.exe.
TEST_F(HandInFileRun, MissingArchiverIsReported) {
  QFile::remove(app.path("rar.exe"));
  EXPECT_FALSE(CheckReaderArchiver());
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].text, QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"));
  EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
  EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  fixtures::installArchiver(app, "RAR.EXE");  // another letter case still counts
  EXPECT_TRUE(CheckReaderArchiver());
}
