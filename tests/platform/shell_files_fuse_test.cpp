// The renames that must not replace anything, and the swap of two folders, on a FUSE mount,
// which refuses the kernel's no-replace and exchange flags.
#include "platform/shell_files.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace shell = platform::shellfiles;
using testsupport::readFile;
using testsupport::writeFile;

int renameIn(const QString& folder, const char* from, const char* to) {
  return shell::renameNoReplace(AT_FDCWD, QFile::encodeName(folder + "/" + from).constData(), AT_FDCWD,
                                QFile::encodeName(folder + "/" + to).constData());
}

TEST(ShellFilesOnFuse, NothingIsReplacedAndFoldersSwapWhole) {
  testsupport::FuseMount mount;
  ASSERT_TRUE(mount.mounted());
  const QString v = mount.view();
  writeFile(v + "/a/one.txt", "a");
  writeFile(v + "/b/two.txt", "b");
  writeFile(v + "/f1", "first");
  writeFile(v + "/f2", "second");

  // Onto a name that is taken: refused, both left as they were.
  errno = 0;
  EXPECT_EQ(renameIn(v, "f1", "f2"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(v + "/f1"), "first");
  EXPECT_EQ(readFile(v + "/f2"), "second");
  errno = 0;
  EXPECT_EQ(renameIn(v, "a", "b"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(QFile::exists(v + "/a/one.txt"));
  EXPECT_TRUE(QFile::exists(v + "/b/two.txt"));

  // Onto a free name: moved, the old name gone.
  EXPECT_EQ(renameIn(v, "f1", "f3"), 0);
  EXPECT_FALSE(QFile::exists(v + "/f1"));
  EXPECT_EQ(readFile(v + "/f3"), "first");
  EXPECT_EQ(renameIn(v, "a", "c"), 0);
  EXPECT_EQ(readFile(v + "/c/one.txt"), "a");

  // The swap: each folder under the other's name, nothing left beside them.
  EXPECT_EQ(shell::exchange(v + "/c", v + "/b"), shell::result::Ok);
  EXPECT_EQ(readFile(v + "/c/two.txt"), "b");
  EXPECT_EQ(readFile(v + "/b/one.txt"), "a");
  EXPECT_EQ(QDir(v).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"b", "c", "f2", "f3"}));
}

}  // namespace
