// The profile reader and writer on any file content and any names: no crash; a written key
// reads back; every other line of the file stays byte for byte.
#include "common/ini_file.h"
#include "fuzz_check.h"
#include "platform/gbk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The process id in the folder name keeps parallel fuzzing processes off each other's file; the
// static path makes the folder once per process.
QString scratchFile() {
  static const QString path = [] {
    const QString dir = QDir::tempPath() + "/ew-fuzz-ini-" + QString::number(getpid());
    QDir().mkpath(dir);
    return dir + "/client.ini";
  }();
  return path;
}

// Strips only spaces and tabs, so a CR or LF at either end stays; all-blank input gives an empty
// array.
QByteArray blankTrimmed(const QByteArray& b) {
  qsizetype s = 0, e = b.size();
  while (s < e && (b[s] == ' ' || b[s] == '\t')) ++s;
  while (e > s && (b[e - 1] == ' ' || b[e - 1] == '\t')) --e;
  return b.mid(s, e - s);
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What changed from `before` to `after` lies inside one line, after that line's first "=".
bool onlyOneValueChanged(const QByteArray& before, const QByteArray& after) {
  qsizetype p = 0;
  const qsizetype limit = std::min(before.size(), after.size());
  while (p < limit && before[p] == after[p]) ++p;
  // Stopping at limit - p keeps the common tail from overlapping the common head: "a=11" to "a=1"
  // gives p = 3, s = 0 and removed "1".
  qsizetype s = 0;
  while (s < limit - p && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
  const QByteArray removed = before.mid(p, before.size() - s - p);
  // A pure insertion passes wherever it falls, as when a new section or key is added.
  if (removed.isEmpty()) return true;
  if (removed.contains('\n')) return false;
  // From "[s]\nk=old" to "[s]\nk=new", p is 6 and lineStart 4, so "k=" is searched. p == 0 is
  // split off because lastIndexOf takes -1 as the end of the array.
  const qsizetype lineStart = p == 0 ? 0 : before.lastIndexOf('\n', p - 1) + 1;
  return before.mid(lineStart, p - lineStart).contains('=');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QString section = QString::fromUtf8(in.ConsumeRandomLengthString(16));
  const QString key = QString::fromUtf8(in.ConsumeRandomLengthString(16));
  const QString value = QString::fromUtf8(in.ConsumeRandomLengthString(300));
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const QByteArray before(rest.data(), static_cast<qsizetype>(rest.size()));

  const QString file = scratchFile();
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(before);
  }
  (void)Module1::ReadIniValue(file, section, key);
  if (!common::ini::writeValue(file, section, key, value, 1 << 20)) {
    // A write that reports failure must leave the file's bytes as they were.
    FUZZ_CHECK(readBytes(file) == before);
    return 0;
  }
  const QByteArray after = readBytes(file);
  FUZZ_CHECK(onlyOneValueChanged(before, after));
  // Characters that GBK lacks do not survive the file, so the value is compared after the same
  // lossy round trip.
  const QString expected = platform::gbk::decodeLossy(blankTrimmed(platform::gbk::encodeLossy(value)));
  FUZZ_CHECK(common::ini::readValue(file, section, key, 1 << 20) == expected);
  // The limit is counted in GBK bytes, not characters; 300 ASCII letters would exceed it.
  const QString cut = Module1::ReadIniValue(file, section, key);
  FUZZ_CHECK(platform::gbk::encodeLossy(cut).size() <= 255);
  return 0;
}
