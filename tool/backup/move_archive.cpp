#include "tool/backup/move_archive.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/folder_depth.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/backup/candidate_rows.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/shell_and_wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace backup {
namespace {

using platform::MsgIcon;
using platform::db::Connection;

const QString kErrorTitle = QStringLiteral("错误");

// Ends the busy cursor before the box opens, so callers need not reset it themselves.
void stepMessage(const QString& text) {
  auto& ui = platform::ui();
  ui.setBusyCursor(false);
  ui.msg(text, kErrorTitle, MsgIcon::Critical);
}

using common::fileStep;

// The columns of a handed-in candidate's results that an older template's student0 lacks: added
// to the copy, so that the archive carries them.
void carryResultColumns(Connection& live, Connection& copy) {
  struct Column {
    const char* name;
    const char* alter;
  };
  static const Column columns[] = {
      {"stu_pnt", "alter table student0 add column stu_pnt double"},
      {"pnt_key", "alter table student0 add column pnt_key varchar(255)"},
      {"judgeReport", "alter table student0 add column judgeReport text"},
  };
  // Has to run before CopyCandidateRows, which leaves out columns that either side lacks: without
  // the added column the value would be dropped with no error.
  QStringList have, want;
  platform::step([&] { have = copy.columns(QStringLiteral("student0")); });
  platform::step([&] { want = live.columns(QStringLiteral("student0")); });
  // An empty list means the copy's student0 could not be read or is absent, so there is nothing to
  // alter.
  if (have.isEmpty()) return;
  for (const Column& c : columns) {
    const QString name = QString::fromLatin1(c.name);
    if (want.contains(name, Qt::CaseInsensitive) && !have.contains(name, Qt::CaseInsensitive))
      platform::step([&] { copy.execute(QString::fromLatin1(c.alter)); });
  }
}

// Copies the candidate's rows into the database copy. Errors of single statements are dropped;
// the copy fails (keeping the error) only when a row of the candidate that the writer deletes
// afterwards did not reach the copy: such an archive would lose it.
bool copyRows(Layout layout, const QString& stuNo, const QString& copyPath, std::optional<Connection>& live) {
  // Steps below may leave an error even when the rows arrive, for instance while preparing the log
  // table. The earlier error is put back only on success; on failure the newer one stays for the
  // caller to report.
  const platform::CurrentError kept = platform::err();
  platform::step([&] { live.emplace(Connection::open(ConnectionText(layout, LiveDatabasePath(layout)))); });
  if (layout == Layout::Item)
    platform::step([&] { modAddTableOrFields::EnsureLogTable(ConnectionText(layout, copyPath)); });
  std::optional<Connection> copy;
  platform::step([&] { copy.emplace(Connection::open(ConnectionText(layout, copyPath))); });
  // A connection whose opening failed stays empty, and the row copy needs both.
  bool whole = live && copy;
  if (whole) {
    if (layout == Layout::Item) carryResultColumns(*live, *copy);
    whole = CopyCandidateRows(*live, *copy, layout, stuNo);
  }
  copy.reset();  // closed before the archiver reads the file
  if (whole) platform::err() = kept;
  return whole;
}

// Whether the copy in tmp/<stu_no> holds an entry whose name in the archive (from <stu_no> on)
// has more parts than the restore's extraction writes: that archive would never be restored.
bool tooDeepToRestore(const QString& candidate) {
  QDirIterator it(candidate, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  const QDir from(candidate);
  while (it.hasNext())
    if (from.relativeFilePath(it.next()).count('/') + 2 > platform::kMaxFolderDepth) return true;
  return false;
}

}  // namespace

QString StagingFolder() { return common::followedFolder(platform::AppPaths::current().join(QStringLiteral("tmp"))); }
QString MoveArchiveName(const QString& stuNo) { return QStringLiteral("move") + stuNo + QStringLiteral(".dat"); }
QString StagedArchivePath(const QString& stuNo) { return platform::joinPath(StagingFolder(), MoveArchiveName(stuNo)); }

QString LiveDatabasePath(Layout layout) {
  return layout == Layout::Platform ? Module1::GetQuestionDbPath() : Module1::GetItemQuestionDbPath();
}

QString ConnectionText(Layout layout, const QString& dbPath) {
  return layout == Layout::Platform ? Module1::GetQuestionDbConnStr(dbPath) : Module1::GetItemQuestionDbConnStr(dbPath);
}

bool IsUsableCandidateNo(const QString& stuNo) {
  // The folder step trims the name and the statements do not: blanks around it would part them.
  return platform::isPlainName(stuNo) && stuNo.trimmed() == stuNo;
}

bool HasCandidateRows(Layout layout, const QString& stuNo) {
  const platform::CurrentError kept = platform::err();
  // Starts as true so that a failed open or query, which ends the step before the assignment,
  // counts as "has rows".
  bool any = true;
  platform::step([&] {
    Connection live = Connection::open(ConnectionText(layout, LiveDatabasePath(layout)));
    any = live.scalar(QStringLiteral("select count(*) from result where stu_no = ?"), {stuNo}).toInt() > 0 ||
          live.scalar(QStringLiteral("select count(*) from stu_exm where stu_no = ?"), {stuNo}).toInt() > 0;
  });
  platform::err() = kept;
  return any;
}

PackedArchive PackMoveArchive(Layout layout, const QString& stuNo, const PackFailureHook& onFailure) {
  PackedArchive out;
  // The number becomes a folder, file names and an archiver argument.
  if (!IsUsableCandidateNo(stuNo)) return out;
  out.ok = true;
  auto fail = [&](PackFailure f) {
    out.ok = false;
    if (onFailure) onFailure(f);
  };
  const QString tmp = StagingFolder();
  const QString candidate = platform::joinPath(tmp, stuNo);
  const QString copyPath = platform::joinPath(candidate, QStringLiteral("question.mdb"));

  if (!fileStep([&](CFileSystem fs) { return fs.ClearOrCreateFolder(tmp); })) fail(PackFailure::Staging);
  if (!fileStep([&](CFileSystem fs) { return fs.ClearOrCreateFolder(candidate); })) fail(PackFailure::Staging);

  if (out.ok) {
    const auto templ = platform::resolveNoCase(platform::AppPaths::current().appFolder(), "initdb/question.mdb");
    if (templ && QFileInfo(*templ).isFile()) {
      if (!fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(*templ, copyPath); }))
        fail(PackFailure::TemplateCopy);
    } else {
      stepMessage(QStringLiteral("数据源文件不存在，无法复制！"));
      fail(PackFailure::TemplateMissing);
    }
  }

  if (out.ok && !copyRows(layout, stuNo, copyPath, out.live)) fail(PackFailure::RowCopy);

  const QString answers = Module1::GetCzktRoot(QStringLiteral("0"));
  if (QFileInfo(answers).isDir()) {
    // Named in full: an answer folder behind a link arrives as the folder it leads to.
    if (!fileStep([&](CFileSystem fs) {
          return fs.CopyFolderOrFile(common::followedFolder(answers), platform::joinPath(candidate, "CZKT"));
        })) {
      fail(PackFailure::AnswerCopy);
    } else if (tooDeepToRestore(candidate)) {
      // Failed as the copy fails on a folder deeper than it walks.
      platform::err().set(CFileSystem::ShellError, QStringLiteral("文件复制API错"), QStringLiteral("CFileSystem"));
      fail(PackFailure::AnswerCopy);
    }
  } else {
    stepMessage(QStringLiteral("考生上机答题文件夹不存在！"));
    fail(PackFailure::AnswerMissing);
  }

  if (out.ok) {
    QDir::setCurrent(tmp);
    platform::process::ExitStatus status{-1, 0};
    platform::step([&] {
      status = Module1::ShellAndWait(QStringLiteral("rar"), {QStringLiteral("a"), MoveArchiveName(stuNo), stuNo}, tmp);
    });
    // An archiver that reported an error may have left files out: such an archive is no backup.
    const bool complete = status.code == 0 && status.signal == 0;
    if (!complete || !QFileInfo(StagedArchivePath(stuNo)).isFile()) {
      stepMessage(QStringLiteral("压缩文件失败！"));
      fail(PackFailure::NoArchive);
    }
  }
  return out;
}

// The staged archive goes too, so it must have been copied out before this call.
bool ClearStagingFolder() {
  return fileStep([](CFileSystem fs) { return fs.ClearOrCreateFolder(StagingFolder()); });
}

bool DeleteCandidateRows(PackedArchive& packed, Layout layout, const QString& stuNo) {
  // There is no connection when packing stopped before the row copy or the live database did not
  // open. packed.ok is not tested here; the caller checks it first.
  if (!packed.live) return false;
  QStringList tables{QStringLiteral("result"), QStringLiteral("stu_exm")};
  if (layout == Layout::Item) tables.insert(1, QStringLiteral("student0"));
  return DeleteCandidateRowsTogether(*packed.live, tables, stuNo);
}

}  // namespace backup
