#include "tool/judgecommon/answer_files.h"

#include "platform/current_error.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace judging {

std::optional<AnswerLocation> AnswerLocationFor(int qstType, const QString& key) {
  auto segment = [&]() {
    // The first segment of a key with no text does not exist: the original fails the same way.
    if (key.isEmpty()) platform::raiseSubscriptOutOfRange(QStringLiteral("CheckOperationAnswers"));
    return key.section(QLatin1Char('\\'), 0, 0);
  };
  switch (qstType) {
    case 21: return AnswerLocation{key, {}};
    case 22: return AnswerLocation{segment(), QStringLiteral("doc|docx|txt")};
    case 23: return AnswerLocation{segment(), QStringLiteral("xls|xlsx|txt")};
    case 24: return AnswerLocation{segment(), QStringLiteral("dbf|txt")};
    case 25: return AnswerLocation{QStringLiteral("net"), {}};
    case 26: return AnswerLocation{QStringLiteral("OEKT"), {}};
    case 27: return AnswerLocation{segment(), QStringLiteral("ppt|pptx|txt")};
    case 28: return AnswerLocation{segment(), QStringLiteral("doc|docx|xls|xlsx|ppt|pptx|txt")};
    case 29: return AnswerLocation{QStringLiteral("FP"), {}};
    case 30: return AnswerLocation{QStringLiteral("VB"), {}};
    case 31: return AnswerLocation{QStringLiteral("FLASH"), {}};
    case 32: return AnswerLocation{QStringLiteral("WZLR"), {}};
    case 35: return AnswerLocation{QStringLiteral("WEBMAIL"), {}};
    case 36: return AnswerLocation{QStringLiteral("IEKT"), {}};
    case 37: return AnswerLocation{QStringLiteral("access"), {}};
    case 39: return AnswerLocation{QStringLiteral("media"), {}};
    case 41: return AnswerLocation{QStringLiteral("sql"), {}};
    default: return std::nullopt;
  }
}

std::optional<QString> FindAnswerEntry(const QString& answerRoot, const QString& name) {
  // An empty name resolves to the root itself, which may be missing as well.
  auto found = platform::resolveNoCase(answerRoot, name);
  if (found && !QFileInfo::exists(*found) && !QFileInfo(*found).isSymLink()) return std::nullopt;
  return found;
}

bool checkFileExt(const QString& dirPath, const QString& fileExt) {
  const QFileInfo info(dirPath);
  if (!info.isDir())
    platform::raise(platform::errnum::PathNotFound, QStringLiteral("Path not found"), QStringLiteral("checkFileExt"));
  const QDir dir(dirPath);
  // Linked folders are not followed: a link loop would never end the walk.
  const QStringList subfolders =
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Unsorted);
  for (const QString& sub : subfolders)
    if (checkFileExt(dir.filePath(sub), fileExt)) return true;
  const QStringList wanted = fileExt.split(QLatin1Char('|'));
  const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
  for (const QString& file : files) {
    const QString full = dir.filePath(file);
    const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) continue;
    if (wanted.contains(full.mid(dot + 1).toLower())) return true;
  }
  return false;
}

}  // namespace judging
