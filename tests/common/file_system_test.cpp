/*
 * Checks copying, moving, renaming, deleting, emptying and creating folders through CFileSystem
 * against real files in temporary folders. Most tests build a small fixed tree, run one or more
 * operations on it, and then compare both the disk and the process-wide error object with what is
 * expected. That error object and the fault hook outlive a single call, so tests preset the first
 * to see whether it is changed and remove the second right after use. One test forks a child that
 * keeps exchanging folders and files for links while the operations run.
 */
#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/folder_depth.h"
#include "platform/shell_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// src/ with a file, a dot-less file, a hidden file, a program, a link and a subfolder;
// dst/ with an older a.txt and a subfolder of its own.
constexpr QFile::Permissions kRunPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ExeGroup;

// A fresh source and target tree, removed again with the object. The order of the members matters:
// root is initialised from dir, and p(), which the constructor uses for every path, needs root.
struct Tree {
  QTemporaryDir dir;
  QString root = dir.path();
  Tree() {
    writeFile(p("src/a.txt"), "A");
    writeFile(p("src/noext"), "N");
    writeFile(p("src/.hidden"), "H");
    writeFile(p("src/run.sh"), "#!/bin/sh\n");
    QFile::setPermissions(p("src/run.sh"), kRunPermissions);
    writeFile(p("src/sub/b.txt"), "B");
    // This link holds a relative target and the next one an absolute target. A copied link
    // therefore points to the a.txt beside the copy, while a copied dirlink still points into the
    // original src, so "@src/sub" also holds for copy/dirlink.
    QFile::link("a.txt", p("src/link"));
    QFile::link(p("src/sub"), p("src/dirlink"));
    writeFile(p("dst/a.txt"), "old");
    writeFile(p("dst/sub/keep.txt"), "K");
  }
  QString p(const QString& rel) const { return root + "/" + rel; }
  // "=TEXT": a file holding TEXT; "/": a folder; "@T": a link to T; "x": an executable file;
  // "!": nothing there.
  std::string check(const QString& rel, const QString& want) const {
    // The result is empty on a match and a readable message otherwise, so comparing it with ""
    // prints what was wrong. QFileInfo follows links: a link whose target is gone counts as not
    // existing, which is why "!" also asks for isSymLink().
    const QFileInfo fi(p(rel));
    bool ok = false;
    if (want == "!") ok = !fi.exists() && !fi.isSymLink();
    else if (want == "/") ok = fi.isDir() && !fi.isSymLink();
    else if (want == "x") ok = fi.isFile() && fi.isExecutable() && fi.permissions() == kRunPermissions;
    else if (want.startsWith('@')) ok = fi.isSymLink() && QFile::symLinkTarget(p(rel)).endsWith(want.mid(1));
    else ok = fi.isFile() && !fi.isSymLink() && readFile(p(rel)) == want.mid(1).toUtf8();
    return ok ? std::string() : (rel + " is not " + want).toStdString();
  }
};

}  // namespace

// Each case gets its own tree, so none depends on what an earlier one copied. The target's state
// decides the place: src copied to the existing dst ends up as dst/src, copied to the missing
// "copy" it becomes that folder itself, and src\* puts the content straight into dst.
TEST(CFileSystem, CopyRules) {
  struct Case {
    const char* from;
    const char* to;
    bool ok;
    // Pairs of a path and the state it must have afterwards, in the notation of Tree::check.
    // Failing cases use them too, to show that the target was left as it was.
    std::vector<std::pair<const char*, const char*>> expect;
  };
  const Case cases[] = {
      {"src/a.txt", "out/new.txt", true, {{"out/new.txt", "=A"}}},  // file to a new file, folder created
      {"src/a.txt", "dst", true, {{"dst/a.txt", "=A"}}},            // into a folder, replacing
      {"src\\a.txt", "made\\", true, {{"made/a.txt", "=A"}}},       // a missing target folder
      {"src", "dst", true, {{"dst/src/sub/b.txt", "=B"}, {"dst/a.txt", "=old"}, {"dst/src/run.sh", "x"}}},
      {"src",
       "copy",
       true,
       {{"copy/sub/b.txt", "=B"},
        {"copy/noext", "=N"},
        {"copy/.hidden", "=H"},
        {"copy/run.sh", "x"},
        {"copy/link", "@a.txt"},
        {"copy/dirlink", "@src/sub"}}},
      {"src\\*",
       "dst",
       true,
       {{"dst/noext", "=N"},
        {"dst/a.txt", "=A"},
        {"dst/sub/b.txt", "=B"},
        {"dst/sub/keep.txt", "=K"},
        {"dst/.hidden", "=H"},
        {"dst/src", "!"}}},
      {"src\\*.*", "fresh", true, {{"fresh/noext", "=N"}, {"fresh/sub/b.txt", "=B"}, {"fresh/link", "@a.txt"}}},
      {"src/*.TXT", "txt", true, {{"txt/a.txt", "=A"}, {"txt/noext", "!"}, {"txt/sub", "!"}}},
      {"src/nothing*", "none", true, {{"none", "/"}}},
      {"src/link", "dst/sub", true, {{"dst/sub/link", "@a.txt"}}},  // the link, not its file
      {"src/dirlink/*", "dst", false, {{"dst/b.txt", "!"}}},        // a linked folder is not walked
      {"missing", "dst", false, {{"dst/missing", "!"}}},
      {"src", "src/sub", false, {{"src/sub/src", "!"}}},         // into itself
      {"src/a.txt", "src", false, {{"src/a.txt", "=A"}}},        // onto itself
      {"src/sub", "dst/a.txt", false, {{"dst/a.txt", "=old"}}},  // a folder onto a file
      {"", "dst", false, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    // An older error is planted so that success has to reset the number to 0, and failure has to
    // replace it with 999.
    platform::err().set(5, "earlier");
    const int32_t rc =
        CFileSystem(common::ProgramBuild::Tool).CopyFolderOrFile(c.from[0] ? t.p(c.from) : QString(), t.p(c.to));
    EXPECT_EQ(rc == 0, c.ok) << c.from << " -> " << c.to << ": " << rc;
    EXPECT_EQ(platform::err().number(), c.ok ? 0 : 999) << c.from;
    EXPECT_EQ(platform::err().description(), c.ok ? "" : "文件复制API错") << c.from;
    for (const auto& [rel, want] : c.expect) EXPECT_EQ(t.check(rel, want), "") << c.from << " -> " << c.to;
  }
}

namespace {

constexpr int kSwappedFiles = 100;

// Pads the number to three digits: 7 gives f007, and the names run from f000 to f099.
QByteArray swappedName(int i) { return "f" + QByteArray::number(i).rightJustified(3, '0'); }

// A child process that, for `seconds`, keeps swapping the folder `walked`/d for a link to
// `outside` and back, and the file `walked`/f for a link to `outside`/f and back. It makes d
// with its files (named as those of `outside`) again whenever a walk has removed it. Only
// system calls run in the child.
class Swapper {
public:
  // All paths are built before the fork, because the child may only make system calls: another
  // thread could have held the allocator's lock at that moment. The parent returns at once, also
  // when fork fails; pid_ is then -1 and started() is false.
  Swapper(const QString& walked, const QString& outside, int seconds) {
    const QByteArray w = QFile::encodeName(walked), o = QFile::encodeName(outside);
    const QByteArray d = w + "/d", away = w + "/d.away", f = w + "/f", fAway = w + "/f.away", of = o + "/f";
    std::vector<QByteArray> names;
    for (int i = 0; i < kSwappedFiles; ++i) names.push_back(d + "/" + swappedName(i));
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child ends by itself at this deadline, and the death signal set above ends it sooner if
    // the parent dies. The monotonic clock keeps a change of the system time from moving the
    // deadline.
    timespec end;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    // O_EXCL creates the file only where nothing exists, not even a link, so the child itself
    // never writes through a link into the outside folder. An existing file stays as it is, and a
    // failed open or write is passed over because the next round tries again.
    auto make = [](const QByteArray& path) {
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (fd >= 0 && ::write(fd, "inside", 6) == 6) {}
      if (fd >= 0) ::close(fd);
    };
    for (;;) {
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      // Seconds decide first and nanoseconds only when the seconds are equal. _exit runs no
      // destructors, so the child doesn't remove the temporary folders, which still belong to the
      // parent.
      if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) ::_exit(0);
      // mkdir succeeds only when a walk has removed d, so the files are made again just then.
      if (::mkdir(d.constData(), 0755) == 0)
        for (const QByteArray& n : names) make(n);
      // One swap: d is moved aside, a link to outside takes its name, the link is removed and d
      // comes back. A walk can meet the folder, the link or nothing under the same name, even
      // between two of its own steps. unlink takes only the link, never what it points to.
      if (::rename(d.constData(), away.constData()) == 0) {
        ::symlink(o.constData(), d.constData());
        ::unlink(d.constData());
        ::rename(away.constData(), d.constData());
      }
      make(f);
      if (::rename(f.constData(), fAway.constData()) == 0) {
        ::symlink(of.constData(), f.constData());
        ::unlink(f.constData());
        ::rename(fAway.constData(), f.constData());
      }
    }
  }
  ~Swapper() { stop(); }
  void stop() {
    // kill with 0 would signal the whole process group of the test, and with -1 every process it
    // may signal. Setting pid_ to 0 below makes a second call, such as the destructor's after an
    // explicit stop(), do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

// Every entry of a tree with its content ("@" for a link), one a line, in a stable order.
std::string treeContent(const QString& root) {
  QStringList out;
  // Without the FollowSymlinks flag the iterator lists a link but doesn't enter it, so the result
  // describes this tree alone.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out << p.mid(root.size()) + "=" + (it.fileInfo().isSymLink() ? "@" : QString::fromUtf8(readFile(p)));
  }
  // The iterator promises no order, and snapshots taken at different times are compared as text.
  out.sort();
  return out.join('\n').toStdString();
}

}  // namespace

// A candidate who owns the walked folder swaps a subfolder and a file for links while the walk
// runs: nothing outside the walked tree is deleted, read or written.
TEST(CFileSystem, WalksNeverLeaveTheTreeWhileItIsSwapped) {
  // The three operations cover deleting, reading and writing through a swapped link, in that
  // order.
  enum class Op { Clear, CopyFrom, CopyInto };
  const Op ops[] = {Op::Clear, Op::CopyFrom, Op::CopyInto};
  for (const Op op : ops) {
    QTemporaryDir dir;
    const QString walked = dir.filePath("walked"), outside = dir.filePath("outside"), out = dir.filePath("out"),
                  from = dir.filePath("from");
    // Outside and from use the same file names as the child's d, so a walk that followed the link
    // would hit existing files. The texts tell the sources apart: "secret" is outside, "new" is
    // copied in and "inside" is made by the child.
    for (int i = 0; i < kSwappedFiles; ++i) {
      writeFile(outside + "/" + swappedName(i), "secret");
      writeFile(from + "/d/" + swappedName(i), "new");
    }
    writeFile(outside + "/f", "secret");
    writeFile(from + "/f", "new");
    QDir().mkpath(walked);
    const std::string before = treeContent(outside);
    // The child swaps for 2 seconds and no run starts after 1.5 seconds, which leaves a margin in
    // which the last run still meets swaps.
    Swapper swapper(walked, outside, 2);
    ASSERT_TRUE(swapper.started());
    CFileSystem fs(common::ProgramBuild::Tool);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int runs = 0;
    while (std::chrono::steady_clock::now() < end) {
      ++runs;
      // Failures are expected while the tree changes under the walk; only the outside counts.
      if (op == Op::Clear) fs.ClearOrCreateFolder(walked);
      if (op == Op::CopyFrom) {
        fs.CopyFolderOrFile(walked + "/*", out);
        const bool leaked = treeContent(out).find("secret") != std::string::npos;
        EXPECT_FALSE(leaked) << "read from outside, run " << runs;
        if (leaked) break;
        // Emptied after each run, so that a "secret" found in out was read by the run named in the
        // message.
        fs.DelFolderOrFile(out);
      }
      if (op == Op::CopyInto) fs.CopyFolderOrFile(from + "/*", walked);
      // Stopping at the first change makes the run number in the message below that of the run
      // which caused it.
      if (treeContent(outside) != before) break;
    }
    // The child is ended and waited for before the last comparison, so nothing moves any more
    // while the trees are read.
    swapper.stop();
    EXPECT_EQ(treeContent(outside), before) << "outside changed, operation " << int(op) << ", run " << runs;
    EXPECT_GT(runs, 1);
  }
}

// The steps build on each other: what one moves or renames, the next ones use, so their order must
// stay.
TEST(CFileSystem, MoveRenameAndDelete) {
  Tree t;
  CFileSystem fs(common::ProgramBuild::Tool);
  EXPECT_NE(fs.DelFolderOrFile(t.p("src/dirlink/*")), 0);  // nor emptied through the link
  EXPECT_EQ(t.check("src/sub/b.txt", "=B"), "");
  EXPECT_EQ(fs.MoveFolderOrFile(t.p("src/sub"), t.p("dst")), 0);  // merges into dst/sub
  EXPECT_EQ(t.check("dst/sub/b.txt", "=B"), "");
  EXPECT_EQ(t.check("dst/sub/keep.txt", "=K"), "");
  EXPECT_EQ(t.check("src/sub", "!"), "");
  EXPECT_EQ(fs.MoveFolderOrFile(t.p("src\\*"), t.p("moved")), 0);
  EXPECT_EQ(t.check("moved/run.sh", "x"), "");
  EXPECT_EQ(t.check("moved/link", "@a.txt"), "");
  // Only the content matched by src\* has moved; src itself must remain, empty.
  EXPECT_EQ(QDir(t.p("src")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

  EXPECT_EQ(fs.ReNameFolderOrFile(t.p("moved/a.txt"), t.p("moved/renamed.txt")), 0);
  EXPECT_EQ(t.check("moved/renamed.txt", "=A"), "");
  EXPECT_NE(fs.ReNameFolderOrFile(t.p("moved/noext"), t.p("moved/renamed.txt")), 0);  // exists already
  EXPECT_EQ(platform::err().description(), "文件改名API错");
  EXPECT_EQ(t.check("moved/renamed.txt", "=A"), "");

  // Since a.txt was renamed above, the link now points to nothing, and it still has to be deleted.
  EXPECT_EQ(fs.DelFolderOrFile(t.p("moved/link")), 0);  // the link goes, its file stays
  EXPECT_EQ(t.check("moved/renamed.txt", "=A"), "");
  EXPECT_EQ(fs.DelFolderOrFile(t.p("dst")), 0);
  EXPECT_EQ(t.check("dst", "!"), "");
  EXPECT_NE(fs.DelFolderOrFile(t.p("dst")), 0);
  EXPECT_EQ(platform::err().number(), 999);
  EXPECT_EQ(platform::err().description(), "文件删除API错");
  EXPECT_NE(fs.MoveFolderOrFile(t.p("missing"), t.p("moved")), 0);
  EXPECT_EQ(platform::err().description(), "文件移动API错");
}

// A tree deeper than the walks go: copying it fails, but emptying and deleting always succeed.
TEST(CFileSystem, TreesDeeperThanTheWalkAreRemovedWhole) {
  // One depth lies just past the limit and the other several times past it, so removal can't rely
  // on a single extra round.
  for (int levels : {platform::kMaxFolderDepth + 1, 3 * platform::kMaxFolderDepth + 7}) {
    SCOPED_TRACE(levels);
    QTemporaryDir root;
    QString deep = root.path() + "/tmp/top";
    for (int i = 0; i < levels; ++i) {
      deep += "/d";
      // Creating the path in stages leaves at most 100 missing levels to any one mkpath call.
      if (i % 100 == 0) QDir().mkpath(deep);
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    writeFile(deep + "/f.txt", "deepest");
    CFileSystem fs(common::ProgramBuild::Tool);
    EXPECT_NE(fs.CopyFolderOrFile(root.path() + "/tmp/top", root.path() + "/copy"), 0);
    EXPECT_EQ(platform::err().description(), "文件复制API错");
    EXPECT_EQ(fs.ClearOrCreateFolder(root.path() + "/tmp"), 0);
    EXPECT_TRUE(QDir(root.path() + "/tmp").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The part the copy made comes off as well.
    EXPECT_EQ(fs.DelFolderOrFile(root.path() + "/copy"), 0);
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/copy"));
  }
}

TEST(CFileSystem, MoveAcrossFilesystems) {
  Tree t;
  QTemporaryDir other(QStringLiteral("/dev/shm/ew-move-XXXXXX"));
  // A rename can't cross filesystems, so this move has to succeed by another way. The test needs
  // two of them: it is skipped when /dev/shm can't be used or when the temporary folder, with
  // links resolved, already lies there.
  if (!other.isValid() || platform::shellfiles::isFilesystemRoot(t.root) ||
      QFileInfo(t.root).canonicalFilePath().startsWith("/dev/shm"))
    GTEST_SKIP() << "no second filesystem";
  EXPECT_EQ(CFileSystem(common::ProgramBuild::Tool).MoveFolderOrFile(t.p("src"), other.path()), 0);
  EXPECT_EQ(readFile(other.path() + "/src/sub/b.txt"), "B");
  EXPECT_TRUE(QFileInfo(other.path() + "/src/run.sh").isExecutable());
  EXPECT_EQ(t.check("src", "!"), "");
}

TEST(CFileSystem, RecycleGoesToTheTrash) {
  Tree t;
  // Both variables point into the tree, so the file lands in data/Trash/files there and not in the
  // trash of the user who runs the tests.
  testsupport::ScopedEnv home("HOME", QFile::encodeName(t.root));
  testsupport::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(t.p("data")));
  QDir().mkpath(t.p("data"));
  EXPECT_EQ(CFileSystem(common::ProgramBuild::Tool).DelFolderOrFileToRecycled(t.p("src/a.txt")), 0);
  EXPECT_EQ(t.check("src/a.txt", "!"), "");
  EXPECT_EQ(t.check("data/Trash/files/a.txt", "=A"), "");
  EXPECT_NE(CFileSystem(common::ProgramBuild::Tool).DelFolderOrFileToRecycled(t.p("src/a.txt")), 0);
  EXPECT_EQ(platform::err().description(), "文件删除到回收站API错");
}

// Covers a folder that is created, ones that are emptied, a missing parent, a file that can't be
// deleted, and the names "" and "/", which must be refused before any path is touched.
TEST(CFileSystem, ClearOrCreateFolder) {
  struct Case {
    const char* name;  // relative to the tree; "" and "/" as they are
    int32_t result;    // -1: any non-zero
    int32_t error;     // the current error afterwards
    const char* description;
    const char* held;  // a path the fault hook makes fail
  };
  const Case cases[] = {
      {"new", 0, 0, "", nullptr},
      {"src", 0, 0, "", nullptr},
      {"  src\\ ", 0, 0, "", nullptr},
      {"dst/sub", 0, 0, "", nullptr},
      {"no/parent", platform::errnum::PathNotFound, platform::errnum::PathNotFound, "Path not found", nullptr},
      {"src", 999, 999, "文件删除API错", "src/sub/b.txt"},
      {"", -1, 999, "文件删除API错", ""},
      {"/", -1, 999, "文件删除API错", ""},
  };
  for (const auto& c : cases) {
    Tree t;
    const bool absolute = c.name[0] == '\0' || QByteArray(c.name) == "/";
    const QString raw = QString::fromUtf8(c.name), core = raw.trimmed();
    const qsizetype lead = raw.indexOf(core);
    const QString name = absolute ? raw : raw.left(lead) + t.root + "/" + core + raw.mid(lead + core.size());
    bool touched = false;
    if (c.held)
      platform::shellfiles::setFaultHook([&](const QString& p) {
        // An empty held path makes every path fail that reaches the hook, and touched records that
        // one did.
        touched = true;
        return c.held[0] == '\0' || p == t.p(c.held);
      });
    platform::err().set(5, "earlier");
    const int32_t rc = CFileSystem(common::ProgramBuild::Tool).ClearOrCreateFolder(name);
    // The hook refers to variables of this round and applies to the whole process, so it must be
    // gone before the round ends.
    platform::shellfiles::setFaultHook({});
    if (c.result < 0) EXPECT_NE(rc, 0) << c.name;
    else EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(platform::err().number(), c.error) << c.name;
    EXPECT_EQ(platform::err().description(), QString::fromUtf8(c.description)) << c.name;
    if (absolute) {
      EXPECT_FALSE(touched) << "a root or empty name reached the disk";
      continue;
    }
    const QString folder = QString::fromUtf8(c.name).trimmed().remove('\\');
    if (c.result == 0) {
      EXPECT_EQ(t.check(folder, "/"), "");
      EXPECT_TRUE(QDir(t.p(folder)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
          << c.name;
    } else if (c.held) {
      // The file that could not be deleted is still there with its content.
      EXPECT_EQ(t.check(c.held, "=B"), "");
    } else {
      // A missing parent is reported and not created: for no/parent even "no" must not appear.
      EXPECT_EQ(t.check("no", "!"), "");
    }
  }
}

// An existing folder and a missing parent give different errors, and the call makes one level
// only, so "two" must not appear.
TEST(CFileSystem, CreateFolder) {
  Tree t;
  CFileSystem fs(common::ProgramBuild::Tool);
  EXPECT_EQ(fs.CreateFolder(t.p("one")), 0);
  EXPECT_FALSE(platform::err().isSet());
  EXPECT_EQ(fs.CreateFolder(t.p("one")), platform::errnum::PathFileAccess);
  EXPECT_EQ(platform::err().number(), platform::errnum::PathFileAccess);
  EXPECT_EQ(fs.CreateFolder(t.p("two/three")), platform::errnum::PathNotFound);
  EXPECT_EQ(t.check("two", "!"), "");
}

// The updater build returns the result but leaves the shared error alone: after two failures and a
// success it still holds the planted 5. ClearOrCreateFolder differs, as it clears the error first,
// yet its failure isn't recorded either and comes back as AccessDenied, where the tool build
// returns 999.
TEST(CFileSystem, UpdaterBuildOnlyReturnsTheResult) {
  Tree t;
  CFileSystem fs(common::ProgramBuild::Updater);
  platform::err().set(5, "earlier");
  EXPECT_NE(fs.CopyFolderOrFile(t.p("missing"), t.p("dst")), 0);
  EXPECT_NE(fs.DelFolderOrFile(t.p("missing")), 0);
  EXPECT_EQ(fs.CopyFolderOrFile(t.p("src/a.txt"), t.p("dst")), 0);
  EXPECT_EQ(platform::err().number(), 5);
  EXPECT_EQ(platform::err().description(), "earlier");
  platform::shellfiles::setFaultHook([&](const QString& p) { return p == t.p("src/noext"); });
  EXPECT_EQ(fs.ClearOrCreateFolder(t.p("src")), platform::shellfiles::result::AccessDenied);
  platform::shellfiles::setFaultHook({});
  EXPECT_FALSE(platform::err().isSet());  // cleared at the start, as in the tool
  // An object made without an argument takes the process-wide build. It is set back to Tool right
  // after the call, since it would otherwise stay in force for later tests.
  common::setProgramBuild(common::ProgramBuild::Updater);
  platform::err().set(5, "earlier");
  EXPECT_NE(CFileSystem().DelFolderOrFile(t.p("missing")), 0);
  common::setProgramBuild(common::ProgramBuild::Tool);
  EXPECT_EQ(platform::err().number(), 5);
}
