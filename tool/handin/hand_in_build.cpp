#include "tool/handin/hand_in_build.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/handin/handin_file.h"
#include "tool/judgecommon/judge_markers.h"

namespace handin {

std::optional<ExamRow> NewestExamRow(platform::db::Connection& db, const QString& stuNo) {
  const auto rs =
      db.query(QStringLiteral("select stu_no, exm_no from stu_exm where stu_no = ? order by id desc"), {stuNo});
  if (rs.isEmpty()) return std::nullopt;
  return ExamRow{rs.value(0, "stu_no").toText(), rs.value(0, "exm_no").toText()};
}

// BuildInWorkFolder joins these names into paths without testing them, so this check belongs
// before it.
QString ExamRowRefusal(const std::optional<ExamRow>& row, const QString& stuNo) {
  if (!row) return QStringLiteral("考生%1没有考试记录！").arg(stuNo);
  // The names become folder and file names, and the work folder is emptied by them.
  if (!platform::isPlainName(row->stuNo) || !platform::isPlainName(row->exmNo))
    return QStringLiteral("考号“%1”或考试号“%2”不能用作文件名！").arg(row->stuNo, row->exmNo);
  return {};
}

QStringList UnjudgedOperationTypes(platform::db::Connection& db, const ExamRow& row) {
  const auto rs = db.query(
      QStringLiteral("select qtype.type_name from (result inner join question on result.qst_no = question.qst_no) "
                     "inner join qtype on question.qst_type = qtype.type_id "
                     "where result.exm_no = ? and result.stu_no = ? and question.qst_type > 20 and "
                     "(result.rst_asw is null or result.rst_asw = '' or result.rst_asw = ' ' or "
                     "instr(result.rst_asw, ?) > 0 or instr(result.rst_asw, ?) > 0 or "
                     "instr(result.rst_asw, ?) > 0 or result.rst_pnt is null) "
                     "order by result.rst_id"),
      {row.exmNo, row.stuNo, QString::fromUtf8(judging::markers::kUnparsed),
       QString::fromUtf8(judging::markers::kCannotCreate), QString::fromUtf8(judging::markers::kCannotOpen)});
  QStringList names;
  for (int r = 0; r < rs.rowCount(); ++r) names << rs.value(r, 0).toText();
  return names;
}

bool RefuseUnjudged(const QStringList& typeNames) {
  if (typeNames.isEmpty()) return false;
  platform::ui().msg(QStringLiteral("【") + typeNames.join(',') +
                         QStringLiteral("】试题评分出错，请重新启动电脑后进入管理端手动交卷评分"),
                     {}, platform::MsgIcon::Critical);
  return true;
}

int32_t CopyOpenDatabase(platform::db::Connection& db, const QString& target) {
  // The write lock keeps every other writer out for the copy; taking it rolls back a journal a
  // failed writer left behind, so the bytes copied are one committed state.
  try {
    db.execute(QStringLiteral("begin immediate"));
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    // Zero means success to the caller, so an error that carries number 0 is returned as -1.
    return e.number() ? e.number() : -1;
  }
  const int32_t rc = CFileSystem().CopyFolderOrFile(db.path(), target);
  // Ends the transaction that served only as a lock, also after a failed copy. An error raised
  // here does not replace the copy's result.
  platform::step([&] { db.execute(QStringLiteral("rollback")); });
  return rc;
}

QString AppEntry(const QString& relative) {
  const QString app = platform::AppPaths::current().appFolder();
  // When no path can be resolved, the plain joined path is returned, so the caller gets a path in
  // either case.
  return platform::resolveNoCaseForCreate(app, relative).value_or(platform::joinPath(app, relative));
}

QString RaisedText(const std::exception& e) {
  // A RunError carries its own description; the bytes of what() on other exceptions are decoded
  // with the local 8-bit encoding.
  const auto* run = dynamic_cast<const platform::RunError*>(&e);
  return run ? run->description() : QString::fromLocal8Bit(e.what());
}

// For candidate 1001 and exam 7 this is 1001-7.dat. It must equal the name PackHandInFile gives
// the archive, and CandidateNoOf and ExamNoOf split such names at the hyphen.
QString HandInFileNameOf(const ExamRow& row) { return row.stuNo + '-' + row.exmNo + QStringLiteral(".dat"); }

QString BuildInWorkFolder(const WorkFolderBuild& b, platform::db::Connection& db, std::optional<QString>* raised) {
  CFileSystem fs;
  const QString workFolder = common::followedFolder(b.workFolder);
  const QString answerCopy = platform::joinPath(workFolder, b.row.stuNo + '_' + b.row.exmNo);
  const int32_t work = fs.ClearOrCreateFolder(workFolder);
  const int32_t sub = fs.ClearOrCreateFolder(answerCopy);
  if (work != 0 || sub != 0) return QStringLiteral("清理文件出错！");
  if (fs.CopyFolderOrFile(platform::joinPath(common::followedFolder(b.answerRoot), "*"), answerCopy) != 0)
    return QStringLiteral("复制答题文件出错！");
  if (CopyOpenDatabase(db, platform::joinPath(workFolder, "question.mdb")) != 0)
    return QStringLiteral("复制答题数据出错！");
  platform::process::ExitStatus packed;
  try {
    packed = PackHandInFile(b.archiver, workFolder, b.row.stuNo, b.row.exmNo);
  } catch (const platform::RunError& e) {
    if (!raised) throw;
    platform::err().set(e);
    *raised = e.description();
  }
  // A writer that failed made no hand-in file, whatever it left in the work folder.
  if (packed.code != 0 || packed.signal != 0) return QStringLiteral("备份答题数据出错！");
  const QString name = HandInFileNameOf(b.row);
  // Named in full, so a missing output folder is made rather than taking the file's place.
  if (fs.CopyFolderOrFile(platform::joinPath(workFolder, name), platform::joinPath(b.outFolder, name)) != 0)
    return QStringLiteral("备份答题数据出错！");
  return {};
}

}  // namespace handin
