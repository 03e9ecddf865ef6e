// The archiver on a nearly full filesystem: a new archive that does not fit is reported and
// leaves nothing behind, an update keeps the old archive, and an extraction that does not fit
// fails without leaving a truncated file.
#include "tests/support/full_disk.h"
#include "archiver_support.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace archtest;

TEST(FullDiskInside, ArchiverWriteErrorsLeaveNoPartialArchive) {
  const QString disk = testsupport::smallTmpfs();
  if (disk.isEmpty()) GTEST_SKIP() << "runs on the small tmpfs only";
  QTemporaryDir outside;
  const QByteArray big = testsupport::noiseBytes(400 * 1024);
  testsupport::writeFile(outside.path() + "/big.dat", big);
  testsupport::writeFile(disk + "/small.txt", "small");
  ASSERT_EQ(rar({"a", "old.rar", "small.txt"}, disk).code, 0);
  const QByteArray old = testsupport::readFile(disk + "/old.rar");
  testsupport::fillUpTo(disk, 128 * 1024);

  struct Case {
    const char* archive;
  };
  for (const Case& c : {Case{"new.rar"}, Case{"old.rar"}}) {
    const Result r = rar({"a", disk + "/" + c.archive, "big.dat"}, outside.path());
    EXPECT_EQ(r.code, 5) << c.archive;
    EXPECT_TRUE((r.out + r.err).contains("Write error")) << c.archive << ": " << (r.out + r.err).toStdString();
  }
  EXPECT_EQ(testsupport::readFile(disk + "/old.rar"), old);
  EXPECT_EQ(testsupport::filesUnder(disk), QStringList({"old.rar", "small.txt"}));

  // Extraction: the archive lies outside, the destination on the full disk.
  ASSERT_EQ(rar({"a", "big.rar", "big.dat"}, outside.path()).code, 0);
  QDir().mkpath(disk + "/out");
  const Result x = rar({"x", outside.path() + "/big.rar", disk + "/out/"}, disk);
  EXPECT_NE(x.code, 0) << (x.out + x.err).toStdString();
  const QByteArray got = testsupport::readFile(disk + "/out/big.dat");
  EXPECT_TRUE(got.isEmpty() || got == big) << "a truncated file of " << got.size() << " bytes is left";
}

TEST(FullDisk, Archiver) { testsupport::runInnerTestsOnSmallTmpfs("FullDiskInside.*"); }
