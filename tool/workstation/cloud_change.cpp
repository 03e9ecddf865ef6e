#include "tool/workstation/cloud_change.h"

#include "common/file_system.h"
#include "common/ini_file.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/backup/move_archive.h"
#include "tool/shell/close_proc.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/workstation/change_request.h"

#include <QFileInfo>

namespace workstation {

namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

const QString kTitle = QStringLiteral("云换机");
const QString kFailed = QStringLiteral("客户端换机失败，请重新操作！");

// Runs as a step of its own so that a log that cannot be written does not break off the change.
void log(const QString& stuNo, const QString& comment) {
  platform::step([&] { Module1::WriteLog(stuNo, comment, {}, {}, {}, {}, {}); });
}

// The kept copy of the archive: databak/upvoziviz/move<stu_no>.dat, replaced by every change.
bool keepCopy(const QString& stuNo) {
  const QString databak = platform::AppPaths::current().join(QStringLiteral("databak"));
  const QString kept = databak + QStringLiteral("/upvoziviz");
  CFileSystem fs;
  if (!QFileInfo(kept).isDir()) {
    if (!QFileInfo(databak).isDir()) fs.CreateFolder(databak);
    fs.CreateFolder(kept);
  }
  int32_t r = -1;
  platform::step(
      [&] { r = fs.CopyFolderOrFile(backup::StagedArchivePath(stuNo), kept + '/' + backup::MoveArchiveName(stuNo)); });
  return r == 0;
}

// After a confirmed change whose joint delete failed: each table's rows by themselves, a failing
// delete skipped. True when none of the candidate's rows is left; the last failure stays the
// current error.
bool deleteTableByTable(backup::PackedArchive& packed, const QString& stuNo) {
  if (!packed.live) return false;
  bool left = false;
  for (const char* table : {"result", "student0", "stu_exm"}) {
    const QString name = QString::fromLatin1(table);
    platform::step([&] { packed.live->execute("delete from " + name + " where stu_no = ?", {stuNo}); });
    const bool counted = platform::step([&] {
      if (packed.live->scalar("select count(*) from " + name + " where stu_no = ?", {stuNo}).toInt() > 0) left = true;
    });
    if (!counted) left = true;
  }
  return !left;
}

}  // namespace

void ChangeCandidateWorkstation(const QString& stuNo, const QString& wsNow, const QString& wsNew, QString& gcWeb) {
  platform::err().clear();
  auto& ui = platform::ui();
  // The number becomes a folder, file names and an archiver argument.
  if (!backup::IsUsableCandidateNo(stuNo) || !backup::HasCandidateRows(backup::Layout::Item, stuNo)) {
    ui.msg(QStringLiteral("无考生正在参加考试！"), kTitle, MsgIcon::Exclamation);
    return;
  }
  if (wsNew.contains(QStringLiteral("无可用"))) {
    ui.msg(QStringLiteral("无可用考试机！"), kTitle, MsgIcon::Exclamation);
    return;
  }
  // An empty item of the server's list is no workstation either.
  if (wsNew.contains(QStringLiteral("请到")) || wsNew.contains(QStringLiteral("请选择")) || wsNew.trimmed().isEmpty()) {
    ui.msg(QStringLiteral("请选择要换到的考试机号！"), kTitle, MsgIcon::Exclamation);
    return;
  }
  if (ui.msg(QStringLiteral("真得要进行网络换机操作吗?"), {}, MsgIcon::Question, MsgButtons::YesNo, 2) !=
      MsgResult::Yes)
    return;

  ui.setBusyCursor(true);
  backup::PackedArchive packed = backup::PackMoveArchive(backup::Layout::Item, stuNo);
  bool ok = packed.ok;
  if (ok && !keepCopy(stuNo)) {
    ui.msg(QStringLiteral("备份换机文件失败！"), QStringLiteral("错误"), MsgIcon::Critical);
    ok = false;
  }
  if (ok) {
    const QString server = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
    const QString url = MoveFileUploadUrl(server, stuNo, Module1::GetProId());
    if (!UploadMoveFile(backup::StagedArchivePath(stuNo), url).contains(QLatin1String(kUploadOk))) ok = false;
  }
  // Emptying tmp must not hide the failure that the closing box reports.
  const platform::CurrentError before = platform::err();
  if (backup::ClearStagingFolder()) platform::err() = before;
  else ok = false;

  if (ok) {
    const bool changed = PostChangeWsNo(stuNo, wsNow, wsNew, gcWeb);
    bool removed = true;
    if (changed) {
      if (!packed.live)
        platform::step(
            [&] { packed.live.emplace(platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(""))); });
      // The server moved the candidate: whatever stays here could be taken up again.
      if (!backup::DeleteCandidateRows(packed, backup::Layout::Item, stuNo))
        removed = deleteTableByTable(packed, stuNo);
    }
    ui.setBusyCursor(false);
    if (changed && !removed) {
      ui.msg(QStringLiteral("考生答题数据网络换机完成，但本机考生数据删除失败：") + platform::err().description(),
             kTitle, MsgIcon::Exclamation);
      log(stuNo, QStringLiteral("voziviz 云换机完成"));
    } else if (changed) {
      ui.msg(QStringLiteral("考生答题数据网络换机完成！"), kTitle, MsgIcon::Information);
      log(stuNo, QStringLiteral("voziviz 云换机完成"));
    } else {
      ui.msg(kFailed, kTitle, MsgIcon::Information);
      log(stuNo, QStringLiteral("voziviz 云换机失败"));
    }
    modCloseProc::CloseBrowserProcesses();
  } else {
    ui.setBusyCursor(false);
    ui.msg(kFailed + platform::err().description(), kTitle, MsgIcon::Critical);
    log(stuNo, QStringLiteral("voziviz 云换机失败"));
  }
}

}  // namespace workstation
