// The listing parser: Unix "ls -l" lines and DOS-style lines into entries.
#include "platform/clock.h"
#include "tool/transfer/cftp_connection.h"

#include <limits>
#include <optional>

namespace {

// The text is read as an int first and then held to 16 bits, so "70000" gives no value although it
// is a number.
std::optional<int> number16(const QString& t) {
  bool ok = false;
  const int v = t.trimmed().toInt(&ok);
  if (!ok || v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return std::nullopt;
  return v;
}

// Year, month and day put together, overflow of month and day rolling on.
QDate dateSerial(int year, int month, int day) {
  // Starting from 1 January keeps every step on a real date: 2023, 2, 30 goes to 1 February and
  // then 29 days on, to 2 March. A year that QDate refuses, such as 0, gives a null date.
  QDate d(year, 1, 1);
  if (!d.isValid()) return {};
  return d.addMonths(month - 1).addDays(day - 1);
}

// The date and time of a DOS-style line: month-day-year (or year-month-day) and a time of day
// with or without AM/PM.
std::optional<QDateTime> dosDateTime(const QString& dateText, const QString& timeText) {
  const QStringList d = QString(dateText).replace('/', '-').split('-');
  if (d.size() != 3) return std::nullopt;
  bool ok[3];
  int n[3];
  for (int i = 0; i < 3; ++i) n[i] = d[i].toInt(&ok[i]);
  if (!ok[0] || !ok[1] || !ok[2]) return std::nullopt;
  int year = n[2], month = n[0], day = n[1];
  // A four-digit first field marks the year-first order.
  if (d[0].size() == 4) year = n[0], month = n[1], day = n[2];
  // Two-digit years turn at 30: 29 becomes 2029 and 30 becomes 1930.
  if (year < 100) year += year < 30 ? 2000 : 1900;
  const QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;
  QString t = timeText.trimmed().toUpper();
  if (t.isEmpty()) return QDateTime(date, QTime(0, 0));
  // -1 means no AM/PM marker, so the hour is taken as 24-hour time.
  int shift = -1;
  if (t.endsWith("AM") || t.endsWith("PM")) {
    shift = t.endsWith("PM") ? 12 : 0;
    t.chop(2);
  }
  const QStringList hm = t.trimmed().split(':');
  if (hm.size() < 2 || hm.size() > 3) return std::nullopt;
  bool okH = false, okM = false, okS = true;
  int h = hm[0].toInt(&okH), m = hm[1].toInt(&okM), s = hm.size() == 3 ? hm[2].toInt(&okS) : 0;
  if (!okH || !okM || !okS) return std::nullopt;
  if (shift >= 0) {
    if (h < 1 || h > 12) return std::nullopt;
    // The remainder turns 12 into 0 before the shift: 12 AM gives 0, 12 PM gives 12 and 1 PM gives
    // 13.
    h = h % 12 + shift;
  }
  const QTime time(h, m, s);
  if (!time.isValid()) return std::nullopt;
  return QDateTime(date, time);
}

}  // namespace

QDateTime CFtpConnection::GetListingDate(const QString& day, const QString& month, const QString& yearOrTime) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A time of day stands where the year would be, so the current year fills in; the time itself is
  // dropped and the result is midnight.
  const QString yearText = yearOrTime.contains(':') ? QString::number(platform::now().date().year()) : yearOrTime;
  std::optional<int> m;
  for (int i = 0; i < 12; ++i)
    if (month == QLatin1String(names[i])) m = i + 1;
  // Names match only in the exact spelling of the table; other text must be a number.
  if (!m) m = number16(month);
  const auto d = number16(day), y = number16(yearText);
  if (!m || !d || !y) return CFtpFile::zeroDate();
  const QDate date = dateSerial(*y, *m, *d);
  return date.isValid() ? QDateTime(date, QTime(0, 0)) : CFtpFile::zeroDate();
}

std::shared_ptr<CFtpFiles> CFtpConnection::ParseListing(const QString& listing) {
  auto files = std::make_shared<CFtpFiles>();
  // Lines end with CRLF; a bare LF ends a line too.
  for (QString line : listing.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    auto entry = std::make_shared<CFtpFile>();
    // Columns are padded with spaces, and the split below needs single ones. Longer runs shrink
    // over several passes: 17 spaces become 3 at n = 15, then 1 at n = 3.
    for (int n = 15; n >= 2; --n) line.replace(QString(n, ' '), QStringLiteral(" "));
    if (line.isEmpty() || line.left(5).toLower() == QLatin1String("total")) continue;
    const QStringList f = line.split(' ');
    bool ok = false;
    // Nine or more fields mean a Unix line, with the name from field 8 on; fewer mean a DOS-style
    // line, with the name from field 3 on.
    if (f.size() >= 9) {
      QStringList name = f.mid(8);
      if (f[0].startsWith('d')) {
        entry->setIsDirectory(true);
      } else if (line.startsWith('l')) {
        const qsizetype arrow = name.indexOf(QStringLiteral("->"));
        const QString target = arrow < 0 ? QString() : name.mid(arrow + 1).join(' ');
        if (arrow >= 0) name = name.mid(0, arrow);
        entry->setfilePath(target);
        // The listing does not tell what a link points to, so a dot in the target's last part
        // decides: "/srv/www" counts as a directory, "/lib/a.so" as a file.
        entry->setIsDirectory(!target.mid(target.lastIndexOf('/') + 1).contains('.'));
      }
      entry->setPermissions(f[0]);
      entry->setOwner(f[2]);
      entry->setGroup(f[3]);
      const int32_t size = f[4].toInt(&ok);
      if (ok) entry->setFileSize(size);
      entry->setFileName(name.join(' '));
      entry->setLastWriteTime(GetListingDate(f[6], f[5], f[7]));
      if (entry->FileName() == QLatin1String(".") || entry->FileName() == QLatin1String("..")) continue;
    } else {
      if (f.size() > 2) {
        if (f[2] == QLatin1String("<DIR>")) {
          entry->setIsDirectory(true);
        } else {
          const int32_t size = f[2].toInt(&ok);
          if (ok) entry->setFileSize(size);
        }
      }
      entry->setFileName(f.size() <= 4 ? f.value(3) : f.mid(3).join(' '));
      // An unreadable date leaves zeroDate() in place, and the entry is still added.
      if (auto when = dosDateTime(f.value(0), f.value(1))) entry->setLastWriteTime(*when);
    }
    files->Add(entry, entry->FileName());
  }
  return files;
}
