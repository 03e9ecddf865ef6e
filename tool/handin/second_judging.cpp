#include "tool/handin/second_judging.h"

#include "common/file_system.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/handin/hand_in_build.h"
#include "tool/handin/handin_file.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"

#include <QFileInfo>

namespace handin {
namespace {

const char kFailedWith[] = "二次评分交卷文件生成失败，错误：";
const char kFailed[] = "二次评分交卷文件生成失败！";

QString TwiceFolder() { return common::followedFolder(AppEntry(QStringLiteral("twice"))); }

QString UnpackedDatabase() {
  const QString twice = TwiceFolder();
  // When no such file is found the plain path is returned, and the file check after unpacking then
  // fails on it.
  return platform::resolveNoCase(twice, "question.mdb").value_or(platform::joinPath(twice, "question.mdb"));
}

// The newest exam row of the unpacked database, when its names may name files; otherwise the
// failure has been shown.
std::optional<ExamRow> UsableExamRow(platform::db::Connection& db, const QString& stuNo) {
  const auto row = NewestExamRow(db, stuNo);
  if (const QString why = ExamRowRefusal(row, stuNo); !why.isEmpty()) {
    platform::ui().setBusyCursor(false);
    platform::ui().msg(QString::fromUtf8(kFailedWith) + why);
    return std::nullopt;
  }
  return row;
}

}  // namespace

bool ExamRunningOnWorkstation() {
  const QString connection = Module1::GetItemQuestionDbConnStr({});  // a settings error goes to the caller
  try {
    auto db = platform::db::Connection::open(connection);
    return db.scalar(QStringLiteral("select count(*) from stu_exm where exm_endtime is null")).toInt() > 0;
  } catch (const platform::RunError&) {
    // A database that cannot be opened or read counts as a running exam: in doubt the answer
    // folder is left alone.
    return true;
  }
}

bool UnpackHandInFile(const QString& filePath) {
  auto& ui = platform::ui();
  const QString name = HandInFileName(filePath);
  const QString stuNo = CandidateNoOf(name).value_or(name);  // a name without "-" is taken whole
  ui.setBusyCursor(true);
  bool ok = CheckReaderArchiver();
  CFileSystem fs;
  const QString twice = TwiceFolder();
  if (ok && !QFileInfo(twice).isDir() && fs.CreateFolder(twice) != 0) ok = false;
  if (ok && fs.ClearOrCreateFolder(twice) != 0) ok = false;
  if (ok) ok = ExtractIntoScratch(twice, filePath, stuNo);
  if (ok && !QFileInfo(UnpackedDatabase()).isFile()) {
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("交卷文件解压失败！"), QStringLiteral("错误"), platform::MsgIcon::Exclamation);
    ok = false;
  }
  std::optional<ExamRow> row;
  if (ok) {
    // The names are checked before the answer folder is touched.
    try {
      auto db = platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(UnpackedDatabase()));
      row = UsableExamRow(db, stuNo);
    } catch (const std::exception& e) {
      ui.setBusyCursor(false);
      ui.msg(QString::fromUtf8(kFailed) + RaisedText(e));
    }
    ok = row.has_value();
  }
  if (ok) {
    const QString answers = common::followedFolder(Module1::GetCzktRoot("0"));
    const QString folder = stuNo + '_' + row->exmNo;
    const QString source = platform::resolveNoCase(twice, folder).value_or(platform::joinPath(twice, folder));
    const int32_t cleared = fs.ClearOrCreateFolder(answers);
    const int32_t copied = fs.CopyFolderOrFile(platform::joinPath(source, "*"), answers);
    if (cleared != 0 || copied != 0) {
      // The answer folder may be empty now: say so rather than end silently.
      ui.setBusyCursor(false);
      ui.msg(QString::fromUtf8(kFailedWith) +
             (cleared != 0 ? QStringLiteral("清理文件出错！") : QStringLiteral("复制答题文件出错！")));
      ok = false;
    }
  }
  ui.setBusyCursor(false);
  return ok;
}

void BuildSecondJudgeFile(const QString& filePath) {
  auto& ui = platform::ui();
  bool running = true;
  try {
    running = ExamRunningOnWorkstation();
  } catch (const platform::RunError& e) {
    ui.msg(QString::fromUtf8(kFailed) + e.description());
    return;
  }
  if (running) {
    ui.msg(QStringLiteral("本机正在进行正式考试，不能进行二次评分"), QStringLiteral("二次评分"),
           platform::MsgIcon::Critical);
    return;
  }
  const QString name = HandInFileName(filePath);
  const QString stuNo = CandidateNoOf(name).value_or(name);  // a name without "-" is taken whole
  if (!UnpackHandInFile(filePath)) return;

  const QString database = UnpackedDatabase();
  std::optional<platform::db::Connection> db;
  std::optional<ExamRow> row;
  try {
    db.emplace(platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(database)));
    if (!judging::JudgeCandidate(stuNo, database)) return;
    row = UsableExamRow(*db, stuNo);
    if (!row || RefuseUnjudged(UnjudgedOperationTypes(*db, *row))) return;
  } catch (const std::exception& e) {
    ui.msg(QString::fromUtf8(kFailed) + RaisedText(e));
    return;
  }

  CFileSystem fs;
  QString errText;
  std::optional<QString> raised;
  const QString databak = AppEntry(QStringLiteral("databak"));
  const QString shown = AppEntry(QStringLiteral("databak/twice"));
  const QString out = common::followedFolder(shown);
  // Folder creation makes one level only: databak first on a fresh installation.
  const int32_t made = QFileInfo(databak).isDir() ? 0 : fs.CreateFolder(databak);
  if (made != 0 || fs.ClearOrCreateFolder(out) != 0) errText = QStringLiteral("创建文件夹出错！");
  if (errText.isEmpty()) {
    const QString item = Module1::GetItemId();
    const WorkFolderBuild build{AppEntry(item + QStringLiteral("/test2/TMP")),
                                AppEntry(item + QStringLiteral("/rar.exe")), Module1::GetCzktRoot("0"), out, *row};
    try {
      errText = BuildInWorkFolder(build, *db, &raised);
    } catch (const std::exception& e) {
      raised = RaisedText(e);
    }
  }
  db.reset();
  // An earlier failure keeps its text in front of this one.
  if (fs.ClearOrCreateFolder(TwiceFolder()) != 0) errText += QStringLiteral("清理文件出错！");

  if (!errText.isEmpty()) {
    ui.msg(QString::fromUtf8(kFailedWith) + errText);
  } else if (raised) {
    ui.msg(QString::fromUtf8(kFailed) + *raised);
  } else {
    ui.msg(QStringLiteral("二次评分交卷文件生成成功！"));
    ui.showFolder(shown);
  }
}

}  // namespace handin
