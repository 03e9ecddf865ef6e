#include "tool/backup/candidate_restore.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/backup/candidate_rows.h"
#include "tool/backup/move_archive.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/shell_and_wait.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace backup {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using platform::db::Connection;

// A file operation of CFileSystem; true when it returned 0. A success leaves the pending error
// of an earlier step as it was.
template <class F>
bool fileStep(F&& f) {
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

// Steps 3 to 14: extraction, the tests, the question, the answer folder and the merge. `ok`
// falls with the file steps; Quiet ends without the closing message.
End restore(Layout layout, const QString& backupFile, const QString& stuNo, bool& ok) {
  auto& ui = platform::ui();
  platform::err().clear();
  ui.setBusyCursor(true);
  const auto archiver = platform::resolveNoCase(platform::AppPaths::current().appFolder(), "rar.exe");
  if (!archiver || !QFileInfo(*archiver).isFile()) {
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"), QStringLiteral("错误"), MsgIcon::Exclamation);
    ok = false;
    return End::Closing;
  }
  if (!QFileInfo(backupFile).isFile()) {
    ui.msg(QStringLiteral("找不到考生备份数据文件，无法恢复！"), QStringLiteral("考生数据恢复"), MsgIcon::Information);
    ui.setBusyCursor(false);
    return End::Quiet;
  }

  const QString tmp = StagingFolder();
  if (!QFileInfo(tmp).isDir() && !fileStep([&](CFileSystem fs) { return fs.CreateFolder(tmp); })) ok = false;
  if (!fileStep([&](CFileSystem fs) { return fs.ClearOrCreateFolder(tmp); })) ok = false;
  if (!ok) return End::Closing;

  const QString copy = platform::joinPath(tmp, QStringLiteral("rar.exe"));
  const QString archive = MoveArchiveName(stuNo);
  if (!fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(*archiver, copy); })) ok = false;
  if (!fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(backupFile, StagedArchivePath(stuNo)); })) ok = false;
  if (layout == Layout::Platform) {
    platform::step([&] { Module1::ShellAndWait(*archiver, {QStringLiteral("x"), StagedArchivePath(stuNo), tmp}); });
  } else {
    QDir::setCurrent(tmp);
    platform::step([&] { Module1::ShellAndWait(QStringLiteral("./rar.exe"), {QStringLiteral("x"), archive}, tmp); });
  }
  if (!ok) return End::Closing;

  const QString copyDb = staged(stuNo + QStringLiteral("/question.mdb"));
  const QString answers = staged(stuNo + QStringLiteral("/CZKT"));
  if (!QFileInfo(copyDb).isFile() || !QFileInfo(answers).isDir()) {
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
  const QString question =
      QStringLiteral("真的恢复考生") + stuNo + QStringLiteral("的答题数据到当前考试机吗？");
  if (ui.msg(question, QStringLiteral("考生数据恢复"), MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes) {
    ui.setBusyCursor(false);
    return End::Quiet;
  }

  const QString czkt = Module1::GetCzktRoot(QStringLiteral("0"));
  if (!fileStep([&](CFileSystem fs) { return fs.ClearOrCreateFolder(czkt); })) ok = false;
  if (!fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(answers + QStringLiteral("/*"), czkt); })) ok = false;

  const auto hook = [&](const platform::db::Recordset& rows, int r) {
    platform::step([&] {
      const QString qstNo = rows.value(r, "qst_no").toText();
      Module1::WriteLog(stuNo, QStringLiteral("voziviz 答题数据恢复：") + qstNo, qstNo, rows.value(r, "rst_asw").toText(),
                        rows.value(r, "exm_no").toText(), {}, {});
    });
  };
  const auto failed =
      layout == Layout::Item
          ? CopyCandidateRows(*from, *live, stuNo, {RowTable::Result, RowTable::StuExm, RowTable::Student0, RowTable::Log},
                              hook)
          : CopyCandidateRows(*from, *live, stuNo, {RowTable::Result, RowTable::StuExm});
  // A candidate row that did not arrive is no restore to go on with; the log rows are history.
  const bool whole = std::all_of(failed.begin(), failed.end(), [](RowTable t) { return t == RowTable::Log; });
  if (!whole) ok = false;
  if (layout == Layout::Item && whole) platform::err().clear();
  return End::Closing;
}

}  // namespace

QString CandidateNoOfArchive(const QString& backupFile) {
  const QString name = platform::fileNameOf(backupFile);
  if (name.size() < 8)
    platform::raise(5, QStringLiteral("Invalid procedure call or argument"), QStringLiteral("Frmbfhf.RestoreCandidateData"));
  return name.left(name.size() - 4).mid(4);
}

void RestoreCandidateData(const QString& backupFile, QString& gcstrStuNo) {
  const Layout layout = CurrentLayout();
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
  if (restore(layout, backupFile, stuNo, ok) == End::Quiet) return;

  if (!fileStep([](CFileSystem fs) { return fs.ClearOrCreateFolder(StagingFolder()); })) ok = false;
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
