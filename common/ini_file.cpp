#include "common/ini_file.h"

#include "platform/file_stamp.h"
#include "platform/gbk.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace common::ini {
namespace {

struct Line {
  qsizetype begin;  // offset of the first byte
  qsizetype end;    // offset after the content (before CR LF / LF)
  qsizetype next;   // offset of the next line
};

QList<Line> splitLines(const QByteArray& data) {
  QList<Line> lines;
  qsizetype pos = 0;
  while (pos < data.size()) {
    qsizetype nl = data.indexOf('\n', pos);
    qsizetype next = nl < 0 ? data.size() : nl + 1;
    qsizetype end = nl < 0 ? data.size() : nl;
    if (end > pos && data[end - 1] == '\r') --end;
    lines.append({pos, end, next});
    pos = next;
  }
  return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmed(QByteArray b) {
  qsizetype s = 0, e = b.size();
  while (s < e && isBlank(b[s])) ++s;
  while (e > s && isBlank(b[e - 1])) --e;
  return b.mid(s, e - s);
}

bool sameName(const QByteArray& a, const QByteArray& b) {
  auto da = platform::gbk::decodeLossy(a);
  auto db = platform::gbk::decodeLossy(b);
  return da.compare(db, Qt::CaseInsensitive) == 0;
}

// "[name]" → true and the name in *name; false when the line is no section header.
bool sectionName(const QByteArray& line, QByteArray* name) {
  QByteArray t = trimmed(line);
  if (!t.startsWith('[')) return false;
  // The first "]" that is a character of its own: in GBK a double-byte character's second byte
  // can be 0x5D, and a name holding such a character does not end there.
  qsizetype close = -1;
  for (qsizetype i = 1; i < t.size() && close < 0; i += platform::gbk::charLength(t, i))
    if (t[i] == ']') close = i;
  if (close < 0) return false;
  *name = trimmed(t.mid(1, close - 1));
  return true;
}

bool keyOf(const QByteArray& line, QByteArray* key, qsizetype* eq) {
  qsizetype i = line.indexOf('=');
  if (i < 0) return false;
  *key = trimmed(line.left(i));
  *eq = i;
  return true;
}

struct Found {
  bool section = false;
  qsizetype sectionLast = -1;  // index of the last non-empty line of the section
  qsizetype keyLine = -1;
};

Found find(const QByteArray& data, const QList<Line>& lines, const QByteArray& section, const QByteArray& key) {
  Found f;
  bool inSection = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArray text = data.mid(lines[i].begin, lines[i].end - lines[i].begin);
    QByteArray name;
    if (sectionName(text, &name)) {
      if (inSection) break;  // the first section of that name only
      inSection = sameName(name, section);
      if (inSection) {
        f.section = true;
        f.sectionLast = i;
      }
      continue;
    }
    if (!inSection) continue;
    if (!trimmed(text).isEmpty()) f.sectionLast = i;
    QByteArray k;
    qsizetype eq;
    if (keyOf(text, &k, &eq) && sameName(k, key)) {
      f.keyLine = i;
      break;
    }
  }
  return f;
}

bool readAll(const QString& file, QByteArray* data) {
  QFileInfo info(file);
  if (!info.isFile()) return false;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  *data = f.readAll();
  return true;
}

bool writeAll(int fd, const QByteArray& data) {
  qsizetype off = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.constData() + off, static_cast<size_t>(data.size() - off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += n;
  }
  return true;
}

// Gives an unnamed file the name path + ".tmp-" and six random characters.
bool nameUnnamed(int fd, const QByteArray& path, QByteArray* tmp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray name = path + ".tmp-";
    for (int i = 0; i < 6; ++i) name += kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)];
    if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST && linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)) {
      *tmp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Replaces the file by a new one with the same mode, written whole first. The new content gets
// a name only once it is complete and on disk (an unnamed O_TMPFILE, linked as "<file>.tmp-..."
// just before it replaces the file), so a crash while writing leaves no copy of a settings file
// behind. Where the filesystem has no unnamed files, the temporary has that name from the start
// (a name the problem report leaves out for the settings file).
bool replaceFile(const QString& file, const QByteArray& data) {
  const QByteArray path = QFile::encodeName(file);
  struct stat st;
  if (stat(path.constData(), &st) != 0) return false;
  // A read-only file stays as it is, also for root.
  if ((st.st_mode & 0222) == 0 || access(path.constData(), W_OK) != 0) return false;
  const auto fill = [&](int fd) {
    if (fchmod(fd, st.st_mode & 07777) != 0) return false;
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; a file of our own keeps its owner anyway.
    }
    return writeAll(fd, data) && fsync(fd) == 0;
  };
  QByteArray tmp;
  bool ok = false;
  const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
  int fd = open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ok = fill(fd);
    const bool named = ok && nameUnnamed(fd, path, &tmp);
    close(fd);
    if (!ok) return false;
    ok = named;
  }
  if (!ok) {
    tmp = path + ".tmp-XXXXXX";
    fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ok = fill(fd);
    if (close(fd) != 0) ok = false;
  }
  if (ok && rename(tmp.constData(), path.constData()) != 0) ok = false;
  if (!ok) unlink(tmp.constData());
  return ok;
}

bool breaksLines(const QString& s) { return s.contains('\r') || s.contains('\n') || s.contains(QChar(0)); }

// The data with its last line ended; a last line that ends in a bare CR only gets its LF.
QByteArray terminated(const QByteArray& data, const QByteArray& eol) {
  if (data.isEmpty() || data.endsWith('\n')) return data;
  return data + (data.endsWith('\r') ? QByteArray("\n") : eol);
}

// A name as the file holds it: names are trimmed there, so blanks around a given one never count.
QByteArray nameBytes(const QString& name) { return trimmed(platform::gbk::encodeLossy(name)); }

QString parseValue(const QByteArray& data, const QString& section, const QString& key, int maxBytes) {
  const QList<Line> lines = splitLines(data);
  Found f = find(data, lines, nameBytes(section), nameBytes(key));
  if (f.keyLine < 0) return {};
  const Line& l = lines[f.keyLine];
  QByteArray text = data.mid(l.begin, l.end - l.begin);
  QByteArray k;
  qsizetype eq;
  keyOf(text, &k, &eq);
  QByteArray value = text.mid(eq + 1);
  // A carriage return alone ends the value, as it would end the line for a reader that breaks
  // lines there: no value carries one into a path, a command or a password.
  if (const qsizetype cr = value.indexOf('\r'); cr >= 0) value.truncate(cr);
  value = trimmed(value);
  value.truncate(platform::gbk::prefixWithoutSplit(value, maxBytes));
  return platform::gbk::decodeLossy(trimmed(value));
}

// Values read from a file, kept until the file changes: the log writer reads the same settings
// for every row. A file is unchanged while its inode, size, modification and change time are;
// a file changed within the timestamps' resolution of our read could keep all four, so its
// bytes are compared until the read lies well after its last change. A file on a filesystem
// where stat may not show another client's change is read afresh each time.
class ReadCache {
public:
  static ReadCache& instance() {
    static ReadCache* c = new ReadCache;  // never destroyed: readers may run during exit
    return *c;
  }

  QString value(const QString& file, const QString& section, const QString& key, int maxBytes) {
    bool regular = false;
    const auto stamp = platform::fileStamp(file, &regular);
    if (!stamp || !regular) {
      forget(file);
      return {};
    }
    if (!platform::changesAreSeen(file)) {
      forget(file);
      QByteArray data;
      return readAll(file, &data) ? parseValue(data, section, key, maxBytes) : QString();
    }
    const QString query = section + QChar(0) + key + QChar(0) + QString::number(maxBytes);
    std::lock_guard lock(mutex_);
    Entry& e = files_[file];
    if (!(e.stamp == *stamp) || e.settling()) {
      QByteArray data;
      const timespec readAt = realNow();
      if (!readAll(file, &data)) {
        files_.remove(file);
        return {};
      }
      if (data != e.data || e.values.isEmpty()) {
        e.data = data;
        e.values.clear();
      }
      e.stamp = *stamp;
      e.readAt = readAt;
    }
    auto it = e.values.constFind(query);
    if (it != e.values.constEnd()) return *it;
    const QString v = parseValue(e.data, section, key, maxBytes);
    e.values.insert(query, v);
    return v;
  }

  void forget(const QString& file) {
    std::lock_guard lock(mutex_);
    files_.remove(file);
  }

private:
  static constexpr int64_t kTickNs = 100'000'000;  // well above a kernel tick
  static constexpr int64_t kCoarseNs = 2'000'000'000;
  struct Entry {
    platform::FileStamp stamp;
    timespec readAt{};
    QByteArray data;
    QHash<QString, QString> values;
    // Read so soon after the file's last change that a later change may carry the same stamp:
    // within a clock tick where stamps have fractions of seconds, within two seconds where a
    // filesystem stamps whole seconds.
    bool settling() const {
      const timespec& last = stamp.ctime.tv_sec != stamp.mtime.tv_sec
                                 ? (stamp.ctime.tv_sec > stamp.mtime.tv_sec ? stamp.ctime : stamp.mtime)
                                 : (stamp.ctime.tv_nsec > stamp.mtime.tv_nsec ? stamp.ctime : stamp.mtime);
      const int64_t sinceNs = int64_t(readAt.tv_sec - last.tv_sec) * 1'000'000'000 + (readAt.tv_nsec - last.tv_nsec);
      return sinceNs < (last.tv_nsec != 0 ? kTickNs : kCoarseNs);
    }
  };
  static timespec realNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }
  std::mutex mutex_;
  QHash<QString, Entry> files_;
};

}  // namespace

QString readValue(const QString& file, const QString& section, const QString& key, int maxBytes) {
  return ReadCache::instance().value(file, section, key, maxBytes);
}

bool writeValue(const QString& file, const QString& section, const QString& key, const QString& value, int maxChars) {
  QByteArray data;
  if (!readAll(file, &data)) return false;
  if (breaksLines(value) || breaksLines(section) || breaksLines(key)) return false;
  if (section.contains(']') || key.contains('=') || key.trimmed().isEmpty()) return false;
  const QByteArray sec = nameBytes(section);
  const QByteArray k = nameBytes(key);
  // A key line starting with "[" would read back as a section header.
  if (k.startsWith('[')) return false;
  const QByteArray val = platform::gbk::encodeLossy(value.left(maxChars));
  const QList<Line> lines = splitLines(data);
  const QByteArray eol = (!lines.isEmpty() && lines[0].end < lines[0].next && data[lines[0].end] == '\r')
                             ? QByteArray("\r\n")
                             : (lines.isEmpty() ? QByteArray("\r\n") : QByteArray("\n"));
  Found f = find(data, lines, sec, k);
  QByteArray out;
  if (f.keyLine >= 0) {
    const Line& l = lines[f.keyLine];
    QByteArray text = data.mid(l.begin, l.end - l.begin);
    QByteArray oldKey;
    qsizetype eq;
    keyOf(text, &oldKey, &eq);
    out = data.left(l.begin) + text.left(eq + 1) + val + data.mid(l.end);
  } else if (f.section) {
    const Line& l = lines[f.sectionLast];
    QByteArray insert = k + "=" + val + eol;
    if (l.next == data.size() && !data.endsWith('\n')) {  // the section's last line ends the file unbroken
      out = terminated(data, eol) + k + "=" + val + eol;
    } else {
      out = data.left(l.next) + insert + data.mid(l.next);
    }
  } else {
    out = terminated(data, eol);
    out += "[" + sec + "]" + eol + k + "=" + val + eol;
  }
  const bool written = replaceFile(file, out);
  ReadCache::instance().forget(file);
  return written;
}

}  // namespace common::ini

namespace Module1 {

QString ReadIniValue(const QString& file, const QString& section, const QString& key) {
  return common::ini::readValue(file, section, key, 255);
}

bool WriteIniValue(const QString& file, const QString& section, const QString& key, const QString& value) {
  return common::ini::writeValue(file, section, key, value, 256);
}

}  // namespace Module1
