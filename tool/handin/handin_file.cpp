#include "tool/handin/handin_file.h"

#include "common/file_system.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/shell/shell_and_wait.h"

#include <QFileInfo>

namespace handin {

QString HandInFileName(const QString& path) { return platform::fileNameOf(path); }

QString CandidateNoOf(const QString& fileName) {
  const qsizetype i = fileName.indexOf('-');
  return i < 0 ? fileName : fileName.left(i);
}

QString CandidateNoBeforeHyphen(const QString& fileName) {
  const qsizetype i = fileName.indexOf('-');
  return i < 0 ? QString() : fileName.left(i);
}

std::optional<QString> ExamNoOf(const QString& fileName) {
  const qsizetype i = fileName.lastIndexOf('-');
  if (i < 0) return std::nullopt;
  const QString rest = fileName.mid(i + 1);
  if (rest.size() <= 4) return std::nullopt;
  return rest.left(rest.size() - 4);
}

QString ScratchCopyName(const QString& stuNo) { return QStringLiteral("move") + stuNo + QStringLiteral(".dat"); }

QString AppArchiver() {
  const auto found = platform::resolveNoCase(platform::AppPaths::current().appFolder(), "rar.exe");
  return found && QFileInfo(*found).isFile() ? *found : QString();
}

bool CheckReaderArchiver() {
  if (!AppArchiver().isEmpty()) return true;
  platform::ui().setBusyCursor(false);
  platform::ui().msg(QStringLiteral("解压工具文件RAR.EXE不存在，不能解压！"), QStringLiteral("错误"),
                     platform::MsgIcon::Exclamation);
  return false;
}

bool ExtractIntoScratch(Reader reader, const QString& scratchFolder, const QString& handInFile,
                        const QString& stuNo) {
  bool ok = true;
  auto copyInto = [&](const QString& from, const QString& to) {
    if (!common::fileStep([&](CFileSystem fs) { return fs.CopyFolderOrFile(from, to); })) ok = false;
  };
  const QString archive = ScratchCopyName(stuNo);
  copyInto(AppArchiver(), platform::joinPath(scratchFolder, "rar.exe"));
  copyInto(handInFile, platform::joinPath(scratchFolder, archive));
  const QString password = QStringLiteral("-p") + common::Settings::archivePassword();
  const QStringList args = reader == Reader::ManualHandIn ? QStringList{"x", password, archive}
                                                          : QStringList{"x", archive, password};
  // The copy in the scratch folder, run from there.
  const QString copy = platform::joinPath(scratchFolder, "rar.exe");
  if (!platform::step([&] { Module1::ShellAndWait(copy, args, scratchFolder); })) ok = false;
  return ok;
}

void PackHandInFile(const QString& archiver, const QString& workFolder, const QString& stuNo,
                    const QString& exmNo) {
  const QString password = QStringLiteral("-p") + common::Settings::archivePassword();
  Module1::ShellAndWait(archiver,
                        {QStringLiteral("a"), password, stuNo + '-' + exmNo + QStringLiteral(".dat"),
                         stuNo + '_' + exmNo, QStringLiteral("question.mdb")},
                        workFolder);
}

}  // namespace handin
