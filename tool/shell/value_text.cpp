/*
 * Formats times and scores, rounds numbers and appends lines to a GBK text file, raising a
 * RunError when that file cannot be opened or written.
 */
#include "tool/shell/value_text.h"

#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/number_text.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace Module1 {

QString GetNowText() { return platform::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); }

QString FormatScoreText(float score) {
  QString t = platform::singleText(score);
  if (t.startsWith('.')) t.prepend('0');
  return t;
}

double RoundHalfUp(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  // Halves go toward positive infinity: 1.25 with one digit becomes 12.5, then floor(13.0), then
  // 1.3, while -2.5 with no digits becomes -2.
  return std::floor(value * scale + 0.5) / scale;
}

void AppendTextLine(const QString& text, const QString& file) {
  const QString path = file.isEmpty() ? platform::AppPaths::current().join("readme.txt") : file;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
    // A failed open is sorted by the parent folder: a missing folder gives PathNotFound, any other
    // cause PermissionDenied.
    const bool folderMissing = !QFileInfo::exists(QFileInfo(path).absolutePath());
    platform::raise(folderMissing ? platform::errnum::PathNotFound : platform::errnum::PermissionDenied,
                    folderMissing ? QStringLiteral("Path not found") : QStringLiteral("Permission denied"),
                    QStringLiteral("Module1.AppendTextLine"));
  }
  const QByteArray bytes = platform::gbk::encodeLossy(text) + "\r\n";
  // QFile buffers its writes, so a full disk may show up only at the flush; both results are
  // checked.
  if (f.write(bytes) != bytes.size() || !f.flush()) {
    platform::raise(platform::errnum::DiskFull, QStringLiteral("Disk full"), QStringLiteral("Module1.AppendTextLine"));
  }
}

}  // namespace Module1
