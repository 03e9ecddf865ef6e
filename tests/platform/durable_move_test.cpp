/*
 * Moves files with moveDurably inside one filesystem, onto a second one and in ways that must
 * fail, then looks at the disk to see what became of source and target. A successful move returns
 * the identity of the placed file, which must equal what identityOf reads from the target
 * afterwards. The helpers write and read whole files, take the status of a name without following
 * links, and list a folder with its hidden entries.
 */
#include "platform/durable_move.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the parent folders first. An existing file is emptied and rewritten in place, so it keeps
// its inode. A failed ASSERT leaves only this helper, not the calling test.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The marker tells a file that cannot be opened from an empty one.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// lstat does not follow links, so a link at the path is reported as a link and not as the file
// behind it.
struct stat statOf(const QString& path) {
  struct stat st;
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st;
}

// Hidden entries are included, so a leftover temporary file whose name starts with a dot would be
// listed too.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// On one filesystem the file itself goes: the same inode, under the new name, over the old file,
// into folders made on the way; a link at the target is replaced, its destination left alone.
TEST(DurableMove, OnOneFilesystemTheFileIsRenamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const bool linkAtTarget : {false, true}) {
    SCOPED_TRACE(linkAtTarget);
    const QString source = dir.filePath("staging/a.dat"), target = dir.filePath("out/sub/a.dat");
    const QString elsewhere = dir.filePath("elsewhere");
    write(source, "archive");
    // Clears what the first pass left behind; QFile::link fails if the name is already taken.
    QFile::remove(target);
    if (linkAtTarget) {
      write(elsewhere, "keep");
      QDir().mkpath(dir.filePath("out/sub"));
      ASSERT_TRUE(QFile::link(elsewhere, target));
    } else {
      write(target, "older");
    }
    // Taken before the move, because the source name is gone afterwards.
    const ino_t inode = statOf(source).st_ino;

    const auto placed = platform::moveDurably(source, target);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->ino, inode);
    EXPECT_EQ(placed, platform::identityOf(target));
    // Would fail if the link were still there, as statOf does not look through it.
    EXPECT_TRUE(S_ISREG(statOf(target).st_mode));
    EXPECT_EQ(read(target), "archive");
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(entries(dir.filePath("out/sub")), QStringList({"a.dat"}));
    if (linkAtTarget) {
      EXPECT_EQ(read(elsewhere), "keep");
    }
  }
}

// Onto another filesystem: a copy with the file's permissions and times, synced and renamed over
// the target; the source stays for its owner to remove, no temporary is left.
TEST(DurableMove, OntoAnotherFilesystemTheFileIsCopied) {
  QTemporaryDir dir;
  QTemporaryDir other(QStringLiteral("/dev/shm/durable-move-XXXXXX"));
  // A different st_dev is what makes this a move between filesystems; where /dev/shm is on the
  // same device, a rename would do and the copy would go untested.
  if (!dir.isValid() || !other.isValid() || statOf(dir.path()).st_dev == statOf(other.path()).st_dev)
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  const QString source = dir.filePath("a.dat"), target = other.filePath("out/a.dat");
  const QByteArray bytes(3 << 20, 'x');
  write(source, bytes);
  write(target, "older");
  ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
  // The second entry is the modification time. It lies in 2001, so a copy stamped with the current
  // time cannot match by chance.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

  const auto placed = platform::moveDurably(source, target);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed, platform::identityOf(target));
  EXPECT_EQ(read(target), bytes);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
  EXPECT_EQ(statOf(target).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(read(source), bytes);
  EXPECT_EQ(entries(other.filePath("out")), QStringList({"a.dat"}));
}

TEST(DurableMove, AFailedMoveLeavesBothAsTheyWere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = dir.filePath("a.dat");
  write(source, "archive");
  write(dir.filePath("folder/inside"), "x");
  write(dir.filePath("file"), "x");
  struct Case {
    const char* name;
    QString source, target;
  };
  // The cases fail at different points: a folder stands where the file should go, a plain file
  // stands where a folder is needed, the source does not exist, or it is not a file. The checks
  // after each case cover all the bystanders, so damage done by one case shows in that case.
  const Case cases[] = {
      {"a folder of the target's name", source, dir.filePath("folder")},
      {"a target folder below a file", source, dir.filePath("file/out/a.dat")},
      {"no source", dir.filePath("missing.dat"), dir.filePath("out/a.dat")},
      {"a folder as the source", dir.filePath("folder"), dir.filePath("out/a.dat")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::moveDurably(c.source, c.target));
    EXPECT_EQ(read(source), "archive");
    EXPECT_EQ(entries(dir.filePath("folder")), QStringList({"inside"}));
    EXPECT_EQ(read(dir.filePath("file")), "x");
  }
}

TEST(DurableMove, IdentityTellsAChangedOrReplacedFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("a.dat");
  write(path, "one");
  const auto first = platform::identityOf(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, platform::identityOf(path));
  // Rewritten in place, the inode stays and the size goes from 3 to 5 bytes, so the identity must
  // cover more than the inode.
  write(path, "three");
  const auto written = platform::identityOf(path);
  EXPECT_NE(first, written);
  // Same bytes and same size, but made while a.dat still exists, so the two cannot share an inode
  // number.
  write(dir.filePath("b.dat"), "three");
  ASSERT_TRUE(QFile::remove(path) && QFile::rename(dir.filePath("b.dat"), path));
  EXPECT_NE(written, platform::identityOf(path));
  EXPECT_FALSE(platform::identityOf(dir.filePath("missing")));
}

}  // namespace
