#include "tool/backup/candidate_backup.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/durable_move.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/backup/move_archive.h"
#include "tool/shell/close_proc.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"

namespace backup {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

void log(const QString& stuNo, const QString& comment) {
  platform::step([&] { Module1::WriteLog(stuNo, comment, {}, {}, {}, {}, {}); });
}

}  // namespace

QString BackupArchivePath(const QString& outputFolder, const QString& stuNo) {
  // With no output folder given, the archive goes to the root of the application's drive.
  const QString folder = outputFolder.isEmpty() ? platform::AppPaths::current().driveRoot() : outputFolder;
  return platform::joinPath(folder, MoveArchiveName(stuNo));
}

void BackupCandidateData(const QString& stuNo, const QString& outputFolder) {
  const Layout layout = Module1::CurrentLayout();
  auto& ui = platform::ui();
  platform::err().clear();
  if (!IsUsableCandidateNo(stuNo) || !HasCandidateRows(layout, stuNo)) {
    ui.msg(QStringLiteral("无考生正在参加考试！"), QStringLiteral("数据恢复"), MsgIcon::Exclamation);
    return;
  }
  if (ui.msg(QStringLiteral("真得要生成备份数据吗?"), {}, MsgIcon::Question, MsgButtons::YesNo, 2) != MsgResult::Yes)
    return;
  ui.setBusyCursor(true);

  const QString tmp = StagingFolder();
  const QString cleanUpText = QStringLiteral("文件清理失败，请手动清理【") + tmp + QStringLiteral("】文件夹");
  const QString copyText = QStringLiteral("文件复制失败，请清理【") + tmp + QStringLiteral("】文件夹后重试");
  // The text of the latest failure; the file steps' own errors are replaced by the two texts.
  QString recorded;
  const auto record = [&](const QString& text) { recorded = text; };
  PackedArchive packed = PackMoveArchive(layout, stuNo, [&](PackFailure f) {
    if (f == PackFailure::Staging) record(cleanUpText);
    if (f == PackFailure::TemplateCopy || f == PackFailure::AnswerCopy) record(copyText);
    if ((f == PackFailure::RowCopy || f == PackFailure::NoArchive) && platform::err().isSet())
      record(platform::err().description());
  });
  bool ok = packed.ok;

  // The archive goes to the output folder renamed, or copied where that is another filesystem,
  // and is on the disk before the rows are deleted.
  const QString target = BackupArchivePath(outputFolder, stuNo);
  std::optional<platform::FileStamp> placed;
  if (ok) {
    placed = platform::moveDurably(StagedArchivePath(stuNo), target);
    if (!placed) {
      ok = false;
      record(copyText);
    }
  }
  if (!ClearStagingFolder()) {
    ok = false;
    record(cleanUpText);
  }
  // The rows go only when the archive placed in the output folder survived the clean-up (an
  // output folder inside tmp would not): the same file at its size. Its times are not compared,
  // since a network or FUSE mount may report them afresh after the close.
  const std::optional<platform::FileStamp> now = ok ? platform::identityOf(target) : std::nullopt;
  if (ok && !(now && now->sameFile(*placed) && now->size == placed->size)) {
    ok = false;
    record(copyText);
  }

  // Taken off means the rows left too: a candidate still here is no success.
  if (ok && recorded.isEmpty() && !DeleteCandidateRows(packed, layout, stuNo)) {
    ok = false;
    record(platform::err().description());
  }

  ui.setBusyCursor(false);
  if (ok) {
    ui.msg(QStringLiteral("考生答题数据备份成功！"), QStringLiteral("备份"), MsgIcon::Information);
    if (layout == Layout::Item) log(stuNo, QStringLiteral("voziviz 考生答题数据备份成功"));
    modCloseProc::CloseBrowserProcesses();
    ui.showFolder(outputFolder);
  } else {
    if (recorded.isEmpty()) platform::err().clear();
    else platform::err().set(CFileSystem::ShellError, recorded);
    ui.msg(QStringLiteral("考生答题数据备份失败！") + recorded, QStringLiteral("错误"), MsgIcon::Critical);
    if (layout == Layout::Item) log(stuNo, QStringLiteral("voziviz 考生答题数据备份失败"));
  }
}

}  // namespace backup
