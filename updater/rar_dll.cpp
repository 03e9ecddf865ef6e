#include "updater/rar_dll.h"

#include "platform/exit.h"
#include "platform/rar/rar_extract.h"
#include "platform/ui.h"

#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

namespace mRarDll {

namespace rar = platform::rar;

void RarFatalError(const QString& text) {
  platform::ui().msg(text, QStringLiteral("解压缩错误"), platform::MsgIcon::Exclamation);
  platform::endProgram(1);
}

void ShowRarOpenError(int32_t code, const QString& archivePath) {
  switch (code) {
    case rar::kNoMemory: RarFatalError(QStringLiteral("内存不足"));
    case rar::kBadData: RarFatalError(archivePath + QStringLiteral(": archive header broken"));
    case rar::kBadArchive: RarFatalError(archivePath + QStringLiteral(" 不是rar文件"));
    case rar::kEOpen: RarFatalError(QStringLiteral("不能打开 ") + archivePath);
    default: return;
  }
}

void ShowRarProcessError(int32_t code) {
  static const char* const texts[] = {"CRC error",         "Bad volume",        "Unknown archive format",
                                      "Volume open error", "File create error", "File close error",
                                      "Read error",        "Write error"};
  if (code >= rar::kBadData && code <= rar::kEWrite) RarFatalError(QString::fromLatin1(texts[code - rar::kBadData]));
}

bool ExtractRar(int32_t mode, const QString& archivePath, const QString& destination, const QString& password) {
  const std::string archiveName = QFile::encodeName(archivePath).toStdString();
  rar::Archive archive(archiveName,
                       password.isEmpty() ? std::nullopt : std::optional<std::string>(password.toStdString()));
  if (archive.openResult() != rar::kSuccess) {
    ShowRarOpenError(archive.openResult(), archivePath);
    return false;
  }
  if (archive.comment())
    platform::ui().msg(QString::fromStdString(*archive.comment()), QStringLiteral("Comment"),
                       platform::MsgIcon::Information);

  std::optional<rar::Destination> dest;
  if (mode == 0) dest.emplace(QFile::encodeName(destination).toStdString(), archiveName);
  // An entry passed over with an error code leaves the package incomplete: not a success.
  bool complete = true;
  std::vector<std::pair<std::size_t, rar::Entry>> folders;  // by depth, to get their times at the end
  rar::Entry entry;
  int read = archive.next(entry);
  while (read == rar::kSuccess) {
    platform::ui().pumpEvents();
    int processed = rar::kSuccess;
    if (mode == 0) {
      const rar::Outcome o = rar::extractEntry(archive, entry, *dest);
      // An entry passed over as unsafe (outside tmp, through a link, a link, the package itself)
      // leaves the package incomplete; the walk goes on, so that damage further on still counts.
      if (o.refused != rar::Refusal::None) complete = false;
      if (entry.directory && o.refused == rar::Refusal::None && o.code == rar::kSuccess)
        folders.emplace_back(rar::safeParts(entry.name)->size(), entry);
      processed = o.code;
    } else {
      processed = archive.test();
    }
    if (processed != rar::kSuccess) {
      ShowRarProcessError(processed);
      complete = false;
      // Past data it could not decrypt the library loses its place: the next header reads as the
      // end or as broken, by chance.
      if (processed == rar::kMissingPassword || processed == rar::kBadPassword) break;
    }
    read = archive.next(entry);
  }
  if (read == rar::kBadData) RarFatalError(QStringLiteral("File header broken"));
  // A folder's time changes while its content is written. Like a file's, a time that cannot be
  // kept costs nothing of the content.
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, folder] : folders) rar::setFolderTime(*dest, folder.name, folder.mtime);
  return complete && read == rar::kEndArchive;
}

}  // namespace mRarDll
