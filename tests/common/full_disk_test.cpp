// File operations and the profile writer on a nearly full filesystem: each reports the failure,
// and no partial file is left where a complete one is expected.
#include "tests/support/full_disk.h"
#include "common/file_system.h"
#include "common/ini_file.h"
#include "platform/current_error.h"
#include "platform/shell_files.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::writeFile;

// Skips unless smallTmpfs() names a disk, so in an ordinary run the checks happen only through
// FullDisk.FileOperationsAndProfiles at the end.
TEST(FullDiskInside, CopiesFailWholeAndReportTheShellsError) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  // The sources live on another filesystem, so they take none of the scarce space.
  QTemporaryDir outside;
  const QByteArray big = testsupport::noiseBytes(256 * 1024);
  writeFile(outside.path() + "/src/answer.dat", big);
  writeFile(outside.path() + "/tree/small.txt", "fits");
  // By name this sorts after small.txt, so a copy in name order reaches the file that fits before
  // the one that fails.
  writeFile(outside.path() + "/tree/zz_big.dat", big);
  writeFile(disk + "/dst/answer.dat", "old answer");
  QDir().mkpath(disk + "/into");
  // Must follow the setup writes above, which need room themselves. The 256 KiB file must not fit
  // in what is left, while the 4 bytes of small.txt must.
  testsupport::fillUpTo(disk, 64 * 1024);

  struct Case {
    const char* what;
    QString from, to;
  };
  const Case cases[] = {
      {"replace a file", outside.path() + "/src/answer.dat", disk + "/dst/answer.dat"},
      {"into a folder", outside.path() + "/src/answer.dat", disk + "/into"},
      {"a folder", outside.path() + "/tree", disk + "/into"},
  };
  CFileSystem fs(common::ProgramBuild::Tool);
  // The cases share one disk and run in order, so a partial file left by an earlier one would show
  // up in the listing below.
  for (const Case& c : cases) {
    EXPECT_EQ(fs.CopyFolderOrFile(c.from, c.to), platform::shellfiles::result::DiskFull) << c.what;
    EXPECT_EQ(platform::err().number(), CFileSystem::ShellError) << c.what;
    EXPECT_EQ(platform::err().description(), QStringLiteral("文件复制API错")) << c.what;
  }
  // The old answer stays; what arrived is complete, the rest is absent.
  EXPECT_EQ(readFile(disk + "/dst/answer.dat"), "old answer");
  // Neither into/answer.dat nor into/tree/zz_big.dat may appear, not even cut short.
  EXPECT_EQ(testsupport::filesUnder(disk), QStringList({"dst/answer.dat", "into/tree/small.txt"}));
  EXPECT_EQ(readFile(disk + "/into/tree/small.txt"), "fits");
}

TEST(FullDiskInside, ProfileWriteFailsAndKeepsTheFile) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  const QString ini = disk + "/client.ini";
  const QByteArray before = "[initInfo]\r\nserver=http://127.0.0.1\r\n";
  writeFile(ini, before);
  testsupport::fillUpTo(disk, 0);
  // The section has no unitno key yet, so the file would have to grow by over 200 bytes.
  EXPECT_FALSE(Module1::WriteIniValue(ini, "initInfo", "unitno", QString(200, 'u')));
  EXPECT_EQ(readFile(ini), before);
  // A leftover working copy beside the profile would show up here.
  EXPECT_EQ(testsupport::filesUnder(disk), QStringList({"client.ini"}));
}

// The filter does not match this test's own suite name, so the inner run cannot start itself
// again.
TEST(FullDisk, FileOperationsAndProfiles) { testsupport::runInnerTestsOnSmallTmpfs("FullDiskInside.*"); }
