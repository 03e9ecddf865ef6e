#include "handin_test_support.h"
#include "tests/support/scripted_ui.h"
#include "tool/handin/handin_file.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace handin;

TEST(HandInFileName, Rules) {
  struct Case { const char* path; const char* name; const char* stu; const char* stuOrEmpty; const char* exam; };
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
    EXPECT_EQ(CandidateNoOf(name), QString::fromUtf8(c.stu)) << c.path;
    EXPECT_EQ(CandidateNoBeforeHyphen(name), QString::fromUtf8(c.stuOrEmpty)) << c.path;
    EXPECT_EQ(ExamNoOf(name), c.exam ? std::optional<QString>(QString::fromUtf8(c.exam)) : std::nullopt) << c.path;
  }
  EXPECT_EQ(ScratchCopyName("512"), "move512.dat");
}

class HandInFileRun : public ::testing::Test {
protected:
  void SetUp() override {
    handintest::baseFolder(app, "[initInfo]\r\n");
    handintest::installArchiver(app);
  }
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
};

TEST_F(HandInFileRun, WriterThenReaderRoundTrip) {
  const QString work = app.mkdir("DAVU/test2/TMP");
  testsupport::writeFile(work + "/512_17/W1/报告.docx", QByteArray(5000, 'r'));
  testsupport::writeFile(work + "/512_17/子目录/答案.txt", "answer");
  QDir().mkpath(work + "/512_17/empty");
  testsupport::writeFile(work + "/question.mdb", "database bytes");
  handintest::installArchiver(app, "DAVU/rar.exe");
  PackHandInFile(app.path("DAVU/rar.exe"), work, "512", "17");
  ASSERT_TRUE(QFileInfo::exists(work + "/512-17.dat"));

  for (Reader reader : {Reader::ManualHandIn, Reader::SecondJudging}) {
    const QString scratch = app.mkdir(reader == Reader::ManualHandIn ? "tmp" : "twice");
    EXPECT_TRUE(ExtractIntoScratch(reader, scratch, work + "/512-17.dat", "512"));
    EXPECT_EQ(testsupport::readFile(scratch + "/question.mdb"), QByteArray("database bytes"));
    EXPECT_EQ(testsupport::readFile(scratch + "/512_17/W1/报告.docx").size(), 5000);
    EXPECT_EQ(testsupport::readFile(scratch + "/512_17/子目录/答案.txt"), QByteArray("answer"));
    EXPECT_TRUE(QFileInfo(scratch + "/512_17/empty").isDir());
    EXPECT_TRUE(QFileInfo(scratch + "/rar.exe").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(scratch + "/move512.dat"));
  }
}

TEST_F(HandInFileRun, GenuineHandInFileUnpacks) {
  const QString scratch = app.mkdir("tmp");
  ASSERT_TRUE(ExtractIntoScratch(Reader::ManualHandIn, scratch,
                                 QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"), "512"));
  EXPECT_EQ(testsupport::readFile(scratch + "/question.mdb").size(), 43);
  EXPECT_EQ(testsupport::readFile(scratch + "/512_17/W1/report.docx").size(), 20000);
  EXPECT_EQ(testsupport::readFile(scratch + "/512_17/子目录/答案.txt").size(), 4801);
}

TEST_F(HandInFileRun, WrongPasswordLeavesNoDatabase) {
  common::Settings::setValue("ArchivePassword", "not-the-password");
  const QString scratch = app.mkdir("twice");
  ExtractIntoScratch(Reader::SecondJudging, scratch, QStringLiteral(EW_SOURCE_DIR "/tests/archiver/fixtures/512-17.dat"),
                     "512");
  EXPECT_FALSE(QFileInfo::exists(scratch + "/question.mdb"));
}

TEST_F(HandInFileRun, MissingArchiverIsReported) {
  QFile::remove(app.path("rar.exe"));
  EXPECT_FALSE(CheckReaderArchiver());
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].text, QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"));
  EXPECT_EQ(ui.boxes()[0].title, QStringLiteral("错误"));
  EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  handintest::installArchiver(app, "RAR.EXE");  // another letter case still counts
  EXPECT_TRUE(CheckReaderArchiver());
}
