#include "tool/workstation/answer_material.h"

#include "common/blanks.h"
#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/shell_files.h"
#include "platform/ui.h"
#include "tool/shell/module1_paths.h"
#include "tool/workstation/question_files.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace workstation {

namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using platform::db::Connection;
using platform::db::Recordset;

QString appTmp() { return platform::AppPaths::current().join("tmp"); }

// Cleaning both paths makes spellings such as "tmp/" and "tmp/." compare equal, because the answer
// decides whether the whole folder may be emptied.
bool isAppTmp(const QString& folder) { return QDir::cleanPath(folder) == QDir::cleanPath(appTmp()); }

// The folder of the platform layout's material: redu/test1/data/exam, letter case aside.
QString examMaterialRoot() {
  const QString app = platform::AppPaths::current().appFolder();
  // When the lookup gives no path, the plain joined path stands in, so the caller gets a usable
  // root either way.
  return platform::resolveNoCaseForCreate(app, "redu/test1/data/exam").value_or(app + "/redu/test1/data/exam");
}

void writeStored(const QString& stuNo, const QString& targetFolder) {
  platform::err().clear();
  auto& ui = platform::ui();
  // A number of blanks only would make the output folder itself the candidate folder, and
  // emptying it would delete what the staff keep there.
  if (common::trimBlanks(stuNo).isEmpty() || !platform::isPlainName(stuNo)) {
    ui.msg(QStringLiteral("请输入要生成原始答题素材的考号"), QStringLiteral("答题原始素材生成"), MsgIcon::Information);
    return;
  }
  if (ui.msg(QStringLiteral("真的要为考生") + common::trimBlanks(stuNo) + QStringLiteral("重新生成原始素材吗？"),
             QStringLiteral("确认"), MsgIcon::None, MsgButtons::YesNo, 1) != MsgResult::Yes)
    return;
  auto errorBox = [&](const QString& description) {
    ui.msg(QStringLiteral("答题文件夹生成出错:[") + description + QStringLiteral("]"), QStringLiteral("错误"),
           MsgIcon::Information);
  };
  std::optional<Connection> db;
  try {
    db.emplace(Connection::open(Module1::GetItemQuestionDbConnStr("")));
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    errorBox(e.description());
    return;
  }

  const QString output = targetFolder.isEmpty() ? appTmp() : platform::toSlashes(targetFolder);
  CFileSystem fs;
  auto cleanFailed = [&] {
    ui.msg(QStringLiteral("清理文件夹出错"), QStringLiteral("答题文件生成"), MsgIcon::Information);
  };
  int32_t made = 0;
  if (isAppTmp(output)) made = fs.ClearOrCreateFolder(output);
  else if (!QFileInfo(output).isDir()) made = fs.CreateFolder(output);
  if (made != 0) {
    cleanFailed();
    return;
  }
  // The folder name ends where the system's trimming ends it (a Windows name keeps no
  // trailing blank), so the emptied folder and the written one are the same.
  const QString candidateFolder = common::trimBlanks(platform::joinPath(output, stuNo));
  if (fs.ClearOrCreateFolder(candidateFolder) != 0) {
    cleanFailed();
    return;
  }

  std::optional<QString> failure;
  Recordset rows;
  try {
    rows = db->query(QStringLiteral("select question.qst_no as qst_no, question.qst_dir as qst_dir from question "
                                    "inner join result on question.qst_no = result.qst_no "
                                    "where result.stu_no = ? and question.qst_type > 20 order by result.rowid"),
                     {stuNo});
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    failure = e.description();
  }
  for (int r = 0; r < rows.rowCount(); ++r) {
    platform::err().clear();
    modSaveFileTodb::RestoreQuestionFiles(rows.value(r, "qst_no").toText(), candidateFolder);
    if (platform::err().isSet()) {
      failure = platform::err().description();
      platform::err().clear();
    }
  }
  db->close();
  if (!failure) {
    ui.msg(QStringLiteral("答题文件夹生成成功！"), QStringLiteral("成功"), MsgIcon::Information);
    ui.showFolder(output);
  } else {
    errorBox(*failure);
  }
}

void copyExam(const QString& stuNo, const QString& targetFolder) {
  platform::err().clear();
  auto& ui = platform::ui();
  std::optional<QString> failure;
  auto noted = [&](auto&& f) {
    if (!platform::step(f)) failure = platform::err().description();
  };
  std::optional<Connection> db;
  noted([&] { db.emplace(Connection::open(Module1::GetQuestionDbConnStr(""))); });
  QString exmNo;
  Recordset questions;
  if (db) {
    noted([&] {
      const Recordset rs =
          db->query(QStringLiteral("select exm_no from stu_exm where exm_endtime is null and "
                                   "exm_type = 2 order by id desc"));
      exmNo = rs.value(0, "exm_no").toText();  // no such attempt: no current record
    });
    noted([&] {
      questions = db->query(QStringLiteral("select qst_no, qst_dir from question where qst_no in (select qst_no "
                                           "from result where exm_no = ? and stu_no = ?) and qst_type > 20 and "
                                           "trim(qst_dir) <> '' order by qst_no"),
                            {exmNo, stuNo});
    });
  }
  const QString root = examMaterialRoot();
  const QString target = platform::toSlashes(targetFolder);
  CFileSystem fs;
  int32_t last = 0;
  for (int r = 0; r < questions.rowCount(); ++r) {
    const QString dir = common::trimBlanks(questions.value(r, "qst_dir").toText());
    // A folder name from the database must stay below the material folder.
    const std::optional<QString> source = platform::resolveNoCaseForCreate(root, dir);
    if (source) {
      last = fs.CopyFolderOrFile(*source + QStringLiteral("/*"), target);
    } else {
      last = platform::shellfiles::result::NotFound;
      platform::err().set(CFileSystem::ShellError, QStringLiteral("文件复制API错"), QStringLiteral("CFileSystem"));
    }
    if (last != 0) {
      failure = platform::err().description();
      ui.msg(QStringLiteral("生成过程出错，请重新开始！"));
      break;
    }
  }
  if (db) db->close();
  if (!failure && last == 0) {
    ui.msg(QStringLiteral("生成成功！"), QStringLiteral("成功"), MsgIcon::Information);
    ui.showFolder(target);
  } else {
    ui.msg(QStringLiteral("生成出错:[") + failure.value_or(platform::err().description()) + QStringLiteral("]"),
           QStringLiteral("错误"), MsgIcon::Critical);
  }
}

}  // namespace

void GenerateAnswerMaterial(const QString& stuNo, const QString& targetFolder) {
  if (Module1::IsPlatformLayout()) CopyExamMaterial(stuNo, targetFolder);
  else WriteStoredAnswerMaterial(stuNo, targetFolder);
}

// The inner function has several early returns; clearing here covers them all, so the caller finds
// no leftover error whichever way it ended.
void WriteStoredAnswerMaterial(const QString& stuNo, const QString& targetFolder) {
  writeStored(stuNo, targetFolder);
  platform::err().clear();
}

void CopyExamMaterial(const QString& stuNo, const QString& targetFolder) {
  copyExam(stuNo, targetFolder);
  platform::err().clear();
}

}  // namespace workstation
