#include "tool/handin/regenerate.h"

#include "common/blanks.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/handin/hand_in_build.h"
#include "tool/handin/handin_file.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"

namespace handin {

namespace {

struct LayoutFolders {
  bool platformLayout;
  QString base;      // the live database's folder, relative to the application folder
  QString archiver;  // relative to the application folder
};

std::optional<QString> Regenerate(const LayoutFolders& layout, const QString& stuNo) {
  auto& ui = platform::ui();
  QString errText;
  QString newFile;
  const QString databak = AppEntry(QStringLiteral("databak"));
  // Before anything is judged: a file written with an unusable password would not be protected.
  if (!CheckArchivePassword()) return std::nullopt;
  try {
    auto db = platform::db::Connection::open(layout.platformLayout ? Module1::GetQuestionDbConnStr({})
                                                                   : Module1::GetItemQuestionDbConnStr({}));
    const bool judged =
        layout.platformLayout ? judging::JudgeCandidateByTemplate(stuNo) : judging::JudgeCandidate(stuNo, {});
    if (!judged) return std::nullopt;
    const auto row = NewestExamRow(db, stuNo);
    errText = ExamRowRefusal(row, stuNo);
    if (errText.isEmpty()) {
      if (!layout.platformLayout && RefuseUnjudged(UnjudgedOperationTypes(db, *row))) return std::nullopt;
      WorkFolderBuild build{AppEntry(layout.base + "/TMP"), AppEntry(layout.archiver), Module1::GetCzktRoot("0"),
                            databak, *row};
      errText = BuildInWorkFolder(build, db);
      newFile = platform::joinPath(build.outFolder, HandInFileNameOf(*row));
    }
  } catch (const std::exception& e) {
    ui.msg(QStringLiteral("手动交卷文件生成失败！") + RaisedText(e));
    return std::nullopt;
  }
  if (!errText.isEmpty()) {
    ui.msg(QStringLiteral("交卷文件生成失败，错误：") + errText);
    return std::nullopt;
  }
  ui.msg(QStringLiteral("手动交卷文件生成成功,开始交卷！"));
  ui.showFolder(databak);
  return newFile;
}

}  // namespace

QString Command4_Click(const OpenFileChooser& choose) {
  return common::trimBlanks(choose(QStringLiteral("交卷备份文件(*.dat)")));
}

std::optional<QString> Label7_Click(const QString& caption, const QString& textStuno) {
  // With an empty caption the click does nothing.
  if (caption.isEmpty()) return std::nullopt;
  return Module1::IsPlatformLayout() ? GenHandInFilePlatform(textStuno) : GenHandInFileItem(textStuno);
}

std::optional<QString> GenHandInFilePlatform(const QString& textStuno) {
  return Regenerate({true, QStringLiteral("redu/test1"), QStringLiteral("redu/rar.exe")}, textStuno);
}

std::optional<QString> GenHandInFileItem(const QString& textStuno) {
  // The item id is also the folder name: "A1" gives A1/test2 and A1/rar.exe.
  const QString item = Module1::GetItemId();
  return Regenerate({false, item + QStringLiteral("/test2"), item + QStringLiteral("/rar.exe")}, textStuno);
}

}  // namespace handin
