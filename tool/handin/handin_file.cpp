#include "tool/handin/handin_file.h"

#include "common/file_system.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/shell/shell_and_wait.h"

#include <QFileInfo>

#include <algorithm>

namespace handin {

QString HandInFileName(const QString& path) { return platform::fileNameOf(path); }

// Splits at the first hyphen, while ExamNoOf uses the last: 1001-2-7.dat gives candidate 1001 and
// exam 7. A leading hyphen gives an empty text, not nullopt.
std::optional<QString> CandidateNoOf(const QString& fileName) {
  const qsizetype i = fileName.indexOf('-');
  if (i < 0) return std::nullopt;
  return fileName.left(i);
}

std::optional<QString> ExamNoOf(const QString& fileName) {
  const qsizetype i = fileName.lastIndexOf('-');
  if (i < 0) return std::nullopt;
  const QString rest = fileName.mid(i + 1);
  // The last four characters are dropped as the extension without being compared with .dat. With
  // four or fewer after the hyphen no exam number is left.
  if (rest.size() <= 4) return std::nullopt;
  return rest.left(rest.size() - 4);
}

QString ScratchCopyName(const QString& stuNo) { return QStringLiteral("move") + stuNo + QStringLiteral(".dat"); }

QString AppArchiver() {
  const auto found = platform::resolveNoCase(platform::AppPaths::current().appFolder(), "rar.exe");
  // A folder of that name does not count; the empty text stands for no archiver.
  return found && QFileInfo(*found).isFile() ? *found : QString();
}

bool CheckReaderArchiver() {
  if (!AppArchiver().isEmpty()) return true;
  platform::ui().setBusyCursor(false);
  platform::ui().msg(QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"), QStringLiteral("错误"),
                     platform::MsgIcon::Exclamation);
  return false;
}

QString ArchivePasswordEnvironment() {
  const QString password = common::Settings::archivePassword();
  // The variable holds switches split at blanks; a double quote cannot be carried.
  if (password.contains('"'))
    platform::raise(platform::errnum::Generic, QStringLiteral("压缩密码中不能含有双引号"), QStringLiteral("Settings"));
  // "-p-" turns the password off and a bare "-p" asks for one: neither would encrypt.
  if (password.isEmpty() || password == QLatin1String("-"))
    platform::raise(platform::errnum::Generic, QStringLiteral("压缩密码不能是“-”"), QStringLiteral("Settings"));
  const QString switchText = QStringLiteral("-p") + password;
  const bool blanks = std::any_of(password.begin(), password.end(), [](QChar c) { return c.isSpace(); });
  return QStringLiteral("RAR=") + (blanks ? '"' + switchText + '"' : switchText);
}

std::optional<QString> CheckArchivePassword() {
  try {
    return ArchivePasswordEnvironment();
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    auto& ui = platform::ui();
    ui.setBusyCursor(false);
    ui.msg(e.description(), QStringLiteral("错误"), platform::MsgIcon::Exclamation);
    return std::nullopt;
  }
}

bool ExtractIntoScratch(const QString& scratchFolder, const QString& handInFile, const QString& stuNo) {
  auto& ui = platform::ui();
  const std::optional<QString> environment = CheckArchivePassword();
  if (!environment) return false;
  bool ok = true;
  auto copyInto = [&](const QString& from, const QString& to) {
    if (!common::fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(from, to); })) ok = false;
  };
  const QString archive = ScratchCopyName(stuNo);
  copyInto(AppArchiver(), platform::joinPath(scratchFolder, "rar.exe"));
  if (!common::fileStep([&](CFileSystem fs) {
        return fs.CopyFolderOrFile(handInFile, platform::joinPath(scratchFolder, archive));
      })) {
    // Without the file there is nothing to extract: the archiver is not started.
    ui.setBusyCursor(false);
    const QString text = QFileInfo(handInFile).isFile() ? QStringLiteral("交卷文件解压失败！")
                                                        : QStringLiteral("交卷文件不存在：") + handInFile;
    ui.msg(text, QStringLiteral("错误"), platform::MsgIcon::Exclamation);
    return false;
  }
  // The copy in the scratch folder, run from there.
  const QString copy = platform::joinPath(scratchFolder, "rar.exe");
  platform::process::ExitStatus status;
  if (!platform::step([&] { status = Module1::ShellAndWait(copy, {"x", archive}, scratchFolder, {*environment}); })) {
    ok = false;
  } else if (status.code != 0 || status.signal != 0) {
    // A damaged file may still yield question.mdb: only a clean run counts.
    ui.setBusyCursor(false);
    ui.msg(QStringLiteral("交卷文件解压失败！"), QStringLiteral("错误"), platform::MsgIcon::Exclamation);
    ok = false;
  }
  return ok;
}

platform::process::ExitStatus PackHandInFile(const QString& archiver, const QString& workFolder, const QString& stuNo,
                                             const QString& exmNo) {
  return Module1::ShellAndWait(archiver,
                               {QStringLiteral("a"), stuNo + '-' + exmNo + QStringLiteral(".dat"), stuNo + '_' + exmNo,
                                QStringLiteral("question.mdb")},
                               workFolder, {ArchivePasswordEnvironment()});
}

}  // namespace handin
