#include "tool/backup/candidate_restore.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/shell_files.h"
#include "platform/ui.h"
#include "tool/backup/candidate_rows.h"
#include "tool/backup/move_archive.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/shell_and_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using platform::db::Connection;

// A file operation of CFileSystem; true when it returned 0. A success leaves the pending error
// of an earlier step as it was.
template <class F>
bool fileStepKeepingError(F&& f) {
  const platform::CurrentError pending = platform::err();
  const bool ok = common::fileStep(std::forward<F>(f));
  if (ok) platform::err() = pending;
  return ok;
}

// A name inside the staging folder, letter case aside ("" when there is none).
QString staged(const QString& relative) {
  const auto found = platform::resolveNoCase(StagingFolder(), relative);
  return found ? *found : QString();
}

void log(const QString& stuNo, const QString& comment) {
  platform::step([&] { Module1::WriteLog(stuNo, comment, {}, {}, {}, {}, {}); });
}

enum class End { Closing, Quiet };

enum class Replaced { Unchanged, Whole, Failed };

// A file step's failure as CFileSystem reports it, for the steps done without it.
void setShellError(const QString& text) {
  platform::err().set(CFileSystem::ShellError, text, QStringLiteral("CFileSystem"));
}

void setRenameError() { setShellError(QStringLiteral("文件改名API错")); }

// Folders left beside the answer folder by a restore that was killed.
void dropLeftCopies(const QString& parent, const QString& prefix) {
  const platform::CurrentError pending = platform::err();
  for (const QString& name : QDir(parent).entryList({prefix + '*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
    platform::step([&] { CFileSystem().DelFolderOrFile(platform::joinPath(parent, name)); });
  platform::err() = pending;
}

// The archive's answers (complete in tmp) take the answer folder's place by a swap of the two
// folders, so that every failure before the swap leaves the answer folder as it was (Unchanged);
// the old answers stay behind in tmp, which is emptied at the end. An answer folder on another
// filesystem gets a copy beside it first, swapped in the same way. A link at the answer folder
// (an installation's choice) is followed once: the folder it leads to is replaced. Where the
// filesystem allows no swap (a drive root only the system may write), the folder is emptied and
// filled in place from the complete copy; a folder that is a mount point, which the folder
// operations never empty, stays as it was.
Replaced replaceAnswerFolder(const QString& extracted, const QString& czkt) {
  namespace shell = platform::shellfiles;
  const QString folder = common::followedFolder(czkt);
  const QByteArray target = QFile::encodeName(folder);
  const auto inPlace = [&] {
    // A filesystem root (a mount point) is refused before anything in it is deleted.
    if (!fileStepKeepingError([&](CFileSystem fs) { return fs.ClearOrCreateFolder(folder); }))
      return shell::isFilesystemRoot(folder) ? Replaced::Unchanged : Replaced::Failed;
    const bool filled = fileStepKeepingError(
        [&](CFileSystem fs) { return fs.CopyFolderOrFile(extracted + QStringLiteral("/*"), folder); });
    return filled ? Replaced::Whole : Replaced::Failed;
  };
  struct stat old {};
  const bool present = ::lstat(target.constData(), &old) == 0;
  if (present && !S_ISDIR(old.st_mode)) {
    setRenameError();
    return Replaced::Unchanged;
  }
  // The new folder keeps the answer folder's permissions (and owner, where that can be kept).
  struct stat mode = old;
  if (!present && ::stat(QFile::encodeName(extracted).constData(), &mode) != 0) mode.st_mode = 0755;
  const auto keepMode = [&](const QByteArray& path) {
    if (present && ::geteuid() == 0) (void)::chown(path.constData(), old.st_uid, old.st_gid);
    return ::chmod(path.constData(), mode.st_mode & 07777) == 0;
  };
  const auto swapIn = [&](const QString& whole) {
    if (present) return shell::exchange(whole, folder);
    if (shell::renameNoReplace(AT_FDCWD, QFile::encodeName(whole).constData(), AT_FDCWD, target.constData()) == 0)
      return shell::result::Ok;
    return errno == EXDEV ? shell::result::NotSameDevice : shell::result::AccessDenied;
  };

  if (!keepMode(QFile::encodeName(extracted))) {
    setRenameError();
    return Replaced::Unchanged;
  }
  const int32_t swapped = swapIn(extracted);
  if (swapped == shell::result::Ok) return Replaced::Whole;
  if (swapped != shell::result::NotSameDevice) return inPlace();

  const QString parent = QFileInfo(folder).absolutePath();
  const QString prefix = '.' + QFileInfo(folder).fileName() + QStringLiteral("-restore-");
  dropLeftCopies(parent, prefix);
  QByteArray beside = QFile::encodeName(platform::joinPath(parent, prefix + QStringLiteral("XXXXXX")));
  if (!::mkdtemp(beside.data())) {
    // Filled in place only where the tool may not write beside the folder: on a disk without
    // room or one that takes no writes that would empty the folder and not fill it.
    if (errno == EACCES || errno == EPERM) return inPlace();
    setShellError(QStringLiteral("文件复制API错"));
    return Replaced::Unchanged;
  }
  const QString staged = QFile::decodeName(beside);
  const auto dropStaged = [&] { dropLeftCopies(parent, QFileInfo(staged).fileName()); };
  if (!fileStepKeepingError(
          [&](CFileSystem fs) { return fs.CopyFolderOrFile(extracted + QStringLiteral("/*"), staged); })) {
    dropStaged();
    return Replaced::Unchanged;
  }
  if (!keepMode(beside)) {
    setRenameError();
    dropStaged();
    return Replaced::Unchanged;
  }
  if (swapIn(staged) != shell::result::Ok) {
    dropStaged();
    return inPlace();
  }
  // The old answers now lie beside: the archive's are in place, but not cleanly.
  if (!present) return Replaced::Whole;
  return fileStepKeepingError([&](CFileSystem fs) { return fs.DelFolderOrFile(staged); }) ? Replaced::Whole
                                                                                          : Replaced::Failed;
}

// The file in a folder of set-aside archives that names where its archive came from.
const QString kOriginName = QStringLiteral(".origin");

QString keptFolderPrefix() { return QFileInfo(StagingFolder()).fileName() + QStringLiteral("-kept-"); }

// Moves a set-aside archive to `target`, or, when that name is taken, beside it under a free
// name ("moveS01(1).dat"). False when it stays where it is.
bool putInPlace(const QString& aside, const QString& target) {
  QDir().mkpath(QFileInfo(target).absolutePath());
  const QFileInfo t(target);
  const QString stem = t.completeBaseName(), suffix = t.suffix().isEmpty() ? QString() : '.' + t.suffix();
  for (int n = 0; n < 100; ++n) {
    const QString name =
        n == 0 ? target : platform::joinPath(t.absolutePath(), stem + '(' + QString::number(n) + ')' + suffix);
    if (platform::shellfiles::renameNoReplace(AT_FDCWD, QFile::encodeName(aside).constData(), AT_FDCWD,
                                              QFile::encodeName(name).constData()) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

void dropKeptFolder(const QString& folder) {
  QFile::remove(platform::joinPath(folder, kOriginName));
  QDir().rmdir(folder);
}

// An archive picked inside the staging folder (the pickers start in the current folder, which
// is tmp after any backup, restore or change) would go with its emptying: it waits in a folder
// of its own beside tmp, with a note of where it came from, and goes back there when the restore
// ends (or, after a kill, when the next restore or the tool starts).
class KeptArchive {
public:
  KeptArchive() = default;
  KeptArchive(const KeptArchive&) = delete;
  KeptArchive& operator=(const KeptArchive&) = delete;
  ~KeptArchive() { putBack(); }

  static bool insideStaging(const QString& file) {
    const QString tmp = QFileInfo(StagingFolder()).canonicalFilePath();
    const QString path = QFileInfo(file).canonicalFilePath();
    return !tmp.isEmpty() && path.startsWith(tmp + '/');
  }
  // Moves the file aside. When that fails the file stays where it is, and so must the staging
  // folder's content; the reason is the current error.
  bool moveAside(const QString& file) {
    original_ = QFileInfo(file).canonicalFilePath();
    QByteArray folder = QFile::encodeName(StagingFolder() + QStringLiteral("-kept-XXXXXX"));
    int failure = 0;
    if (::mkdtemp(folder.data())) {
      folder_ = QFile::decodeName(folder);
      aside_ = platform::joinPath(folder_, QFileInfo(original_).fileName());
      QFile origin(platform::joinPath(folder_, kOriginName));
      const QByteArray where = original_.toUtf8();
      if (!origin.open(QIODevice::WriteOnly) || origin.write(where) != where.size() || !origin.flush())
        failure = ENOSPC;
      origin.close();
      if (failure == 0 &&
          ::rename(QFile::encodeName(original_).constData(), QFile::encodeName(aside_).constData()) == 0)
        return true;
      if (failure == 0) failure = errno;
      dropKeptFolder(folder_);
      aside_.clear();
    } else {
      failure = errno;
    }
    platform::err().set(
        platform::errnum::PathFileAccess,
        QStringLiteral("备份文件在tmp文件夹中，无法移出：") + QString::fromLocal8Bit(std::strerror(failure)),
        QStringLiteral("Frmbfhf.RestoreCandidateData"));
    pinned_ = true;
    return false;
  }
  const QString& aside() const { return aside_; }
  bool pinsStaging() const { return pinned_; }
  // Back to its place, where the restore's own copy of it may lie; anything else there leaves
  // it beside under a free name.
  void putBack() {
    if (aside_.isEmpty()) return;
    const QFileInfo staged(StagedArchivePath(stuNo_));
    if (!staged.isSymLink() && staged.canonicalFilePath() == original_) QFile::remove(original_);
    if (putInPlace(aside_, original_)) dropKeptFolder(folder_);
    aside_.clear();
  }
  void setCandidate(const QString& stuNo) { stuNo_ = stuNo; }

private:
  QString stuNo_, original_, folder_, aside_;
  bool pinned_ = false;
};

// Steps 3 to 14: extraction, the tests, the question, the answer folder and the merge. `ok`
// falls with the file steps; Quiet ends without the closing message.
End restore(Layout layout, const QString& backupFile, const QString& stuNo, bool& ok, KeptArchive& kept) {
  auto& ui = platform::ui();
  platform::err().clear();
  ui.setBusyCursor(true);
  QString source = backupFile;
  if (KeptArchive::insideStaging(backupFile)) {
    if (!kept.moveAside(backupFile)) {
      ok = false;
      return End::Closing;
    }
    source = kept.aside();
  }
  const auto archiver = platform::resolveNoCase(platform::AppPaths::current().appFolder(), "rar.exe");
  if (!archiver || !QFileInfo(*archiver).isFile()) {
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"), QStringLiteral("错误"), MsgIcon::Exclamation);
    ok = false;
    return End::Closing;
  }
  if (!QFileInfo(source).isFile()) {
    ui.msg(QStringLiteral("找不到考生备份数据文件，无法恢复！"), QStringLiteral("考生数据恢复"), MsgIcon::Information);
    ui.setBusyCursor(false);
    return End::Quiet;
  }

  const QString tmp = StagingFolder();
  if (!QFileInfo(tmp).isDir() && !fileStepKeepingError([&](CFileSystem fs) { return fs.CreateFolder(tmp); }))
    ok = false;
  if (!fileStepKeepingError([&](CFileSystem fs) { return fs.ClearOrCreateFolder(tmp); })) ok = false;
  if (!ok) return End::Closing;

  const QString copy = platform::joinPath(tmp, QStringLiteral("rar.exe"));
  const QString archive = MoveArchiveName(stuNo);
  if (!fileStepKeepingError([&](CFileSystem fs) { return fs.CopyFolderOrFile(*archiver, copy); })) ok = false;
  if (!fileStepKeepingError([&](CFileSystem fs) { return fs.CopyFolderOrFile(source, StagedArchivePath(stuNo)); }))
    ok = false;
  platform::process::ExitStatus status{-1, 0};
  bool started = false;
  if (layout == Layout::Platform) {
    started = platform::step([&] {
      status = Module1::ShellAndWait(*archiver, {QStringLiteral("x"), StagedArchivePath(stuNo), tmp});
    });
  } else {
    QDir::setCurrent(tmp);
    started = platform::step([&] {
      status = Module1::ShellAndWait(QStringLiteral("./rar.exe"), {QStringLiteral("x"), archive}, tmp);
    });
  }
  if (!ok) return End::Closing;

  // A damaged or cut archive, a full disk or a killed archiver may leave part of the files: only
  // a clean exit is an extraction.
  const bool extracted = started && status.code == 0 && status.signal == 0;
  const QString copyDb = staged(stuNo + QStringLiteral("/question.mdb"));
  const QString answers = staged(stuNo + QStringLiteral("/CZKT"));
  if (!extracted || !QFileInfo(copyDb).isFile() || !QFileInfo(answers).isDir()) {
    ok = false;
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("备份数据文件解压失败！"), QStringLiteral("错误"), MsgIcon::Exclamation);
    return End::Closing;
  }

  std::optional<Connection> from, live;
  platform::step([&] { from.emplace(Connection::open(ConnectionText(layout, copyDb))); });
  platform::step([&] { live.emplace(Connection::open(ConnectionText(layout, LiveDatabasePath(layout)))); });

  if (layout == Layout::Item) {
    // An exam still running on this workstation must not be overwritten.
    bool running = true;
    platform::step([&] {
      if (live)
        running = !live->query(QStringLiteral("select id from stu_exm where exm_endtime is null or exm_endtime = '' "
                                              "order by id desc"))
                       .isEmpty();
    });
    if (running) {
      ui.msg(QStringLiteral("本机正在进行正式考试，不能进行数据恢复"), QStringLiteral("数据恢复"), MsgIcon::Critical);
      ui.setBusyCursor(false);
      return End::Quiet;
    }
  }
  bool inArchive = false;
  platform::step([&] {
    if (from) inArchive = !from->query(QStringLiteral("select id from stu_exm where stu_no = ?"), {stuNo}).isEmpty();
  });
  if (!inArchive) {
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("考号与数据文件数据不一致，不能恢复数据"), QStringLiteral("数据恢复"), MsgIcon::Critical);
    return End::Quiet;
  }
  // Without the live database nothing could be merged: stop before anything changes.
  if (!live) {
    ok = false;
    return End::Closing;
  }
  const QString question = QStringLiteral("真的恢复考生") + stuNo + QStringLiteral("的答题数据到当前考试机吗？");
  if (ui.msg(question, QStringLiteral("考生数据恢复"), MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes) {
    ui.setBusyCursor(false);
    return End::Quiet;
  }

  // A failure before the swap leaves the workstation as it was: no row is merged either.
  const Replaced replaced = replaceAnswerFolder(answers, Module1::GetCzktRoot(QStringLiteral("0")));
  if (replaced == Replaced::Unchanged) {
    ok = false;
    return End::Closing;
  }
  if (replaced == Replaced::Failed) ok = false;
  // What the answer folder's failure left is what the closing message tells.
  const std::optional<platform::CurrentError> answerFailure =
      ok ? std::nullopt : std::optional<platform::CurrentError>(platform::err());

  // The operation log rows of the merged rows go into the merge's transaction.
  const auto hook = [&](const platform::db::Recordset& rows, int r) {
    platform::step([&] {
      const QString qstNo = rows.value(r, "qst_no").toText();
      Module1::WriteLog(*live, stuNo, QStringLiteral("voziviz 答题数据恢复：") + qstNo, qstNo,
                        rows.value(r, "rst_asw").toText(), rows.value(r, "exm_no").toText(), {});
    });
  };
  // Each row goes by itself: one this database refuses costs that row alone, and the closing
  // message (and with it the closing log row) names it.
  QStringList skipped;
  const bool whole =
      CopyCandidateRows(*from, *live, layout, stuNo, layout == Layout::Item ? hook : ResultRowHook(), &skipped);
  if (!whole) ok = false;
  if (skipped.isEmpty()) {
    if (layout == Layout::Item && whole) platform::err().clear();
    if (answerFailure && whole) platform::err() = *answerFailure;
    return End::Closing;
  }
  constexpr qsizetype kNamed = 10;
  QString named = skipped.mid(0, kNamed).join(QStringLiteral("、"));
  if (skipped.size() > kNamed) named += QStringLiteral("…");
  const int32_t number = platform::err().isSet() ? platform::err().number() : platform::errnum::Generic;
  platform::err().set(number, (answerFailure ? answerFailure->description() : QString()) + named,
                      QStringLiteral("Frmbfhf.RestoreCandidateData"));
  return End::Closing;
}

}  // namespace

void RecoverKeptArchives() {
  const QString tmp = StagingFolder();
  const QString parent = QFileInfo(tmp).absolutePath();
  // The note holds the archive's path with every link resolved.
  const QString canonical = QFileInfo(tmp).canonicalFilePath();
  const QString inside = (canonical.isEmpty() ? QDir::cleanPath(tmp) : canonical) + '/';
  for (const QString& name :
       QDir(parent).entryList({keptFolderPrefix() + '*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
    const QString folder = platform::joinPath(parent, name);
    QFile note(platform::joinPath(folder, kOriginName));
    const QString origin =
        note.open(QIODevice::ReadOnly) ? QDir::cleanPath(QString::fromUtf8(note.readAll())) : QString();
    note.close();
    for (const QString& file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
      if (file == kOriginName) continue;
      // Only a place inside tmp, where every set-aside archive came from.
      const bool known = origin.startsWith(inside) && QFileInfo(origin).fileName() == file;
      putInPlace(platform::joinPath(folder, file), known ? origin : platform::joinPath(tmp, file));
    }
    if (QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) == QStringList{kOriginName} ||
        QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      dropKeptFolder(folder);
  }
}

QString CandidateNoOfArchive(const QString& backupFile) {
  const QString name = platform::fileNameOf(backupFile);
  if (name.size() < 8) platform::raiseInvalidProcedureCall(QStringLiteral("Frmbfhf.RestoreCandidateData"));
  return name.left(name.size() - 4).mid(4);
}

void RestoreCandidateData(const QString& backupFile, QString& gcstrStuNo) {
  RecoverKeptArchives();
  const Layout layout = Module1::CurrentLayout();
  auto& ui = platform::ui();
  if (backupFile.isEmpty()) {
    ui.msg(QStringLiteral("请选择要恢复考生的备份文件"));
    return;
  }
  const QString stuNo = CandidateNoOfArchive(backupFile);
  gcstrStuNo = stuNo;
  // The number names folders, files and an archiver argument.
  if (!platform::isPlainName(stuNo)) {
    ui.msg(QStringLiteral("请选择要恢复考生的备份文件"));
    return;
  }
  bool ok = true;
  KeptArchive kept;
  kept.setCandidate(stuNo);
  if (restore(layout, backupFile, stuNo, ok, kept) == End::Quiet) return;

  if (!kept.pinsStaging() &&
      !fileStepKeepingError([](CFileSystem fs) { return fs.ClearOrCreateFolder(StagingFolder()); }))
    ok = false;
  kept.putBack();
  ui.setBusyCursor(false);
  if (ok) {
    ui.msg(QStringLiteral("答题数据恢复成功，可以继续考试！"));
    if (layout == Layout::Item) log(stuNo, QStringLiteral("voziviz 答题数据恢复成功"));
  } else {
    ui.msg(QStringLiteral("答题数据恢复失败！") + platform::err().description(), QStringLiteral("错误"),
           MsgIcon::Exclamation);
    if (layout == Layout::Item) log(stuNo, QStringLiteral("voziviz 答题数据恢复失败"));
  }
}

}  // namespace backup
