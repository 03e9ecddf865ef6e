#include "updater/rar_dll.h"

#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/ui.h"

#include <QFile>
#include <QFileInfo>

#include <dll.hpp>

#include <clocale>
#include <langinfo.h>
#include <sys/stat.h>
#include <vector>

namespace mRarDll {
namespace {

constexpr unsigned kCommentSize = 16384;
constexpr unsigned kHostUnix = 3;

// The library names files through the locale: make it a UTF-8 one.
void useUtf8Names() {
  static const bool done = [] {
    std::setlocale(LC_CTYPE, "");
    if (QByteArray(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
    return true;
  }();
  (void)done;
}

QString wideText(const wchar_t* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  return QString::fromWCharArray(text, static_cast<qsizetype>(n));
}

bool isLink(const RARHeaderDataEx& h) {
  return h.RedirType != 0 || (h.HostOS == kHostUnix && S_ISLNK(h.FileAttr));
}

}  // namespace

bool IsSafeEntry(const QString& destination, const QString& entryName) {
  const QStringList parts = platform::toSlashes(entryName).split('/', Qt::SkipEmptyParts);
  if (parts.isEmpty() || entryName.startsWith('/') || entryName.startsWith('\\')) return false;
  QString path = destination;
  for (const QString& part : parts) {
    if (!platform::isPlainName(part)) return false;
    path = platform::joinPath(path, part);
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) return false;
    if (&part != &parts.last() && !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

void RarFatalError(const QString& text) {
  platform::ui().msg(text, QStringLiteral("解压缩错误"), platform::MsgIcon::Exclamation);
  platform::endProgram(0);
}

void ShowRarOpenError(int32_t code, const QString& archivePath) {
  switch (code) {
    case ERAR_NO_MEMORY: RarFatalError(QStringLiteral("内存不足"));
    case ERAR_BAD_DATA: RarFatalError(archivePath + QStringLiteral(": archive header broken"));
    case ERAR_BAD_ARCHIVE: RarFatalError(archivePath + QStringLiteral(" 不是rar文件"));
    case ERAR_EOPEN: RarFatalError(QStringLiteral("不能打开 ") + archivePath);
    default: return;
  }
}

void ShowRarProcessError(int32_t code) {
  static const char* const texts[] = {"CRC error",        "Bad volume",       "Unknown archive format",
                                      "Volume open error", "File create error", "File close error",
                                      "Read error",        "Write error"};
  if (code >= ERAR_BAD_DATA && code <= ERAR_EWRITE) RarFatalError(QString::fromLatin1(texts[code - ERAR_BAD_DATA]));
}

bool ExtractRar(int32_t mode, const QString& archivePath, const QString& destination, const QString& password) {
  useUtf8Names();
  QByteArray archive = QFile::encodeName(archivePath);
  std::vector<wchar_t> comment(kCommentSize, L' ');
  RAROpenArchiveDataEx open{};
  open.ArcName = archive.data();
  open.OpenMode = RAR_OM_EXTRACT;
  open.CmtBufW = comment.data();
  open.CmtBufSize = kCommentSize;
  HANDLE handle = RAROpenArchiveEx(&open);
  if (!handle || open.OpenResult != ERAR_SUCCESS) {
    const int32_t code = open.OpenResult ? static_cast<int32_t>(open.OpenResult) : ERAR_EOPEN;
    if (handle) RARCloseArchive(handle);
    ShowRarOpenError(code, archivePath);
    return false;
  }
  if (!password.isEmpty()) {
    QByteArray pw = password.toUtf8();
    RARSetPassword(handle, pw.data());
  }
  if (open.CmtState == 1)
    platform::ui().msg(wideText(comment.data(), std::min<std::size_t>(open.CmtSize, kCommentSize)),
                       QStringLiteral("Comment"), platform::MsgIcon::Information);

  QByteArray dest = QFile::encodeName(destination);
  RARHeaderDataEx header{};
  int read = RARReadHeaderEx(handle, &header);
  while (read == ERAR_SUCCESS) {
    platform::ui().pumpEvents();
    int processed;
    if (mode == 0) {
      const QString name = header.FileNameW[0] ? wideText(header.FileNameW, 1024) : QString::fromUtf8(header.FileName);
      if (isLink(header) || !IsSafeEntry(destination, name))
        processed = RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
      else
        processed = RARProcessFile(handle, RAR_EXTRACT, dest.data(), nullptr);
    } else {
      processed = RARProcessFile(handle, RAR_TEST, nullptr, header.FileName);
    }
    if (processed != ERAR_SUCCESS) ShowRarProcessError(processed);
    header = RARHeaderDataEx{};
    read = RARReadHeaderEx(handle, &header);
  }
  if (read == ERAR_BAD_DATA) RarFatalError(QStringLiteral("File header broken"));
  RARCloseArchive(handle);
  return true;
}

}  // namespace mRarDll
