// The hand-in file regeneration on a nearly full filesystem: each step that runs out of room
// reports its own failure, and the hand-in file already in databak stays whole.
#include "rejudge_station.h"
#include "tests/support/full_disk.h"
#include "tests/support/scoped_env.h"
#include "tool/handin/regenerate.h"

#include <gtest/gtest.h>

using namespace rejudgetest;

TEST(FullDiskInside, RegenerationReportsTheStepThatFailed) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  testsupport::ScopedEnv tmp("TMPDIR", QFile::encodeName(disk));  // the application folder lands on the small disk
  const QString caption = QStringLiteral("重新生成考生[1001]手动交卷文件");
  const qint64 answer = 512 * 1024;
  struct Case {
    const char* what;
    qint64 beyondAnswer;
    const char* message;
  };
  // Room left besides the answer material (the live database counted where it is copied).
  const Case cases[] = {
      {"answers do not fit", -answer + 128 * 1024, "交卷文件生成失败，错误：复制答题文件出错！"},
      {"the archive does not fit", 128 * 1024, "交卷文件生成失败，错误：备份答题数据出错！"},
      {"the databak copy does not fit", answer + 256 * 1024, "交卷文件生成失败，错误：备份答题数据出错！"},
  };
  for (const Case& c : cases) {
    Station s{Layout::Item};
    const QString live = s.app.questionDb();
    s.exam(live, "1001", "17", false);
    s.items(live, "1001", "17", {{"Q1", 1, "A", 5, "a"}});
    s.answerFile("W1/a.docx", testsupport::noiseBytes(static_cast<int>(answer)));
    const QString file = s.app.path("databak") + "/1001-17.dat";
    ASSERT_EQ(handin::Label7_Click(caption, "1001"), file) << c.what << ": " << s.ui.texts().join('|').toStdString();
    const QByteArray before = testsupport::readFile(file);
    s.ui.clear();
    // The rerun clears the work folder first; cleared now, its room is not given back later.
    QDir(s.workFolder()).removeRecursively();

    const qint64 db = QFileInfo(live).size();
    testsupport::fillUpTo(disk, answer + db + c.beyondAnswer);
    EXPECT_EQ(handin::Label7_Click(caption, "1001"), std::nullopt) << c.what;
    EXPECT_EQ(s.ui.texts().join('|').toStdString(), c.message) << c.what;
    EXPECT_EQ(entriesOf(s.app.path("databak")), QStringList{"1001-17.dat"}) << c.what;
    EXPECT_EQ(testsupport::readFile(file), before) << c.what;
    QFile::remove(disk + "/filler");
  }
}

TEST(FullDisk, Regeneration) { testsupport::runInnerTestsOnSmallTmpfs("FullDiskInside.*"); }
