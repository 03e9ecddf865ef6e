// The archive reaches the disk before the candidate's rows leave it: a power cut after the delete
// must not find an archive that was only in memory. This program's own fsync and fdatasync see
// every sync of the tool's code and note what was synced and how far the live database had come.
#include "platform/durable_move.h"
#include "tests/tool/backup/backup_fixture.h"
#include "tool/backup/candidate_backup.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Synced {
  dev_t device;
  ino_t inode;
  uint32_t liveCommits;  // the live database's change counter at the sync
};
std::vector<Synced> g_synced;
QByteArray g_live;  // the live database, while syncs are noted

uint32_t commitsOf(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  unsigned char b[4] = {};
  const bool read = fd >= 0 && ::pread(fd, b, 4, 24) == 4;
  if (fd >= 0) ::close(fd);
  return read ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]) : 0;
}

void note(int fd) {
  struct stat st;
  if (!g_live.isEmpty() && ::fstat(fd, &st) == 0) g_synced.push_back({st.st_dev, st.st_ino, commitsOf(g_live)});
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  note(fd);
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  note(fd);
  return real(fd);
}

namespace {

using backuptest::Workstation;

bool syncedBefore(const std::optional<platform::FileStamp>& what, uint32_t commits) {
  if (!what) return false;
  for (const Synced& s : g_synced)
    if (s.device == what->dev && s.inode == what->ino && s.liveCommits == commits) return true;
  return false;
}

TEST(CandidateBackup, TheArchiveIsOnTheDiskBeforeTheRowsLeave) {
  QTemporaryDir other(QStringLiteral("/dev/shm/backup-out-XXXXXX"));
  for (const bool otherFilesystem : {false, true}) {
    SCOPED_TRACE(otherFilesystem);
    Workstation w(fixtures::Layout::Item);
    const QString out = otherFilesystem ? other.path() + "/out" : w.app.root() + "/out";
    if (otherFilesystem) {
      struct stat a, b;
      if (!other.isValid() || ::stat(QFile::encodeName(other.path()), &a) != 0 ||
          ::stat(QFile::encodeName(w.app.root()), &b) != 0 || a.st_dev == b.st_dev)
        continue;  // no second filesystem here
    }
    g_live = QFile::encodeName(w.app.questionDb());
    g_synced.clear();
    const uint32_t before = commitsOf(g_live);
    w.ui.answer(platform::MsgResult::Yes);
    backup::BackupCandidateData("S01", out);
    g_live.clear();
    ASSERT_EQ(w.ui.texts().last(), "考生答题数据备份成功！");
    EXPECT_GT(commitsOf(QFile::encodeName(w.app.questionDb())), before);  // the rows are gone
    EXPECT_TRUE(syncedBefore(platform::identityOf(out + "/moveS01.dat"), before));
    EXPECT_TRUE(syncedBefore(platform::identityOf(out), before));  // its name in the folder
  }
}

}  // namespace
