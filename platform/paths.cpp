#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

// Empty until current or setCurrent fills it; a function-local static also works during the
// start-up of other static objects.
std::unique_ptr<AppPaths>& currentSlot() {
  static std::unique_ptr<AppPaths> slot;
  return slot;
}

QString withoutTrailingSlash(QString p) {
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

// Octal escapes of /proc/self/mountinfo ("\040" for a blank).
QString unescapeMountField(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // An escape needs three characters after the backslash: "\040" is octal for 32, a blank. If
    // they are not octal digits, the backslash is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      int v = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QString::fromUtf8(out);
}

QStringList splitComponents(const QString& relative) { return toSlashes(relative).split('/', Qt::SkipEmptyParts); }

// Needs the raw name as well as its parts, because splitting drops the empty part that marks a
// leading slash. "C:x" is refused like "C:/x".
bool leavesFolder(const QString& relative, const QStringList& parts) {
  QString r = toSlashes(relative);
  if (r.startsWith('/')) return true;
  if (r.size() >= 2 && r[1] == ':') return true;
  for (const QString& p : parts)
    if (p == "..") return true;
  return false;
}

}  // namespace

AppPaths::AppPaths(QString appFolder, QString driveRoot)
    : appFolder_(withoutTrailingSlash(std::move(appFolder))), driveRoot_(withoutTrailingSlash(std::move(driveRoot))) {}

AppPaths AppPaths::fromExecutable() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  // readlink writes no terminating zero, so the length is passed explicitly.
  QString exe = n > 0 ? QString::fromLocal8Bit(buf, static_cast<qsizetype>(n)) : QDir::currentPath();
  QString folder = QFileInfo(exe).absolutePath();
  return AppPaths(folder, mountPointOf(folder));
}

QString AppPaths::join(const QString& relative) const { return joinPath(appFolder_, relative); }

const AppPaths& AppPaths::current() {
  auto& slot = currentSlot();
  if (!slot) slot = std::make_unique<AppPaths>(fromExecutable());
  return *slot;
}

// Replacing the slot destroys the previous object, so a reference obtained from current must not
// be held across this call.
void AppPaths::setCurrent(const AppPaths& paths) { currentSlot() = std::make_unique<AppPaths>(paths); }

QString mountPointOf(const QString& path) {
  QString real = QFileInfo(path).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist; the absolute path then stands in,
  // with links unresolved.
  if (real.isEmpty()) real = QFileInfo(path).absoluteFilePath();
  QFile f("/proc/self/mountinfo");
  QString best = "/";
  if (!f.open(QIODevice::ReadOnly)) return best;
  const QByteArray all = f.readAll();
  for (const QByteArray& line : all.split('\n')) {
    QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5) continue;
    QString mp = unescapeMountField(fields[4]);
    // The added slash keeps "/home" from matching "/home2/x". Of the mount points that contain the
    // path the longest wins, so "/home/u" is placed on "/home" rather than "/".
    bool inside = mp == "/" || real == mp || real.startsWith(mp + "/");
    if (inside && mp.size() >= best.size()) best = mp;
  }
  return best;
}

QString fileNameOf(const QString& path) {
  // Without a separator both searches give -1 and the whole text is returned; a trailing separator
  // gives an empty name.
  qsizetype i = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.mid(i + 1);
}

QString toSlashes(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  return p;
}

QString joinPath(const QString& folder, const QString& relative) {
  // Leading slashes are dropped, so "/a" joined to "/base" gives "/base/a". A ".." part passes
  // through unchanged; the resolve functions reject it before joining.
  QString rel = toSlashes(relative);
  while (rel.startsWith('/')) rel.remove(0, 1);
  if (folder.isEmpty()) return rel;
  if (rel.isEmpty()) return folder;
  return folder.endsWith('/') ? folder + rel : folder + '/' + rel;
}

bool isPlainName(const QString& name) {
  if (name.isEmpty() || name == "." || name.startsWith('-')) return false;
  if (name.contains("..")) return false;
  for (QChar c : name) {
    if (c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

std::optional<QString> resolveNoCase(const QString& folder, const QString& relative) {
  QStringList parts = splitComponents(relative);
  if (leavesFolder(relative, parts)) return std::nullopt;
  QString exact = joinPath(folder, parts.join('/'));
  if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink()) return exact;
  QString cur = folder;
  for (const QString& part : parts) {
    if (part == ".") continue;
    QString direct = joinPath(cur, part);
    if (QFileInfo::exists(direct) || QFileInfo(direct).isSymLink()) {
      cur = direct;
      continue;
    }
    QDir dir(cur);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString found;
    for (const QString& e : entries) {
      if (e.compare(part, Qt::CaseInsensitive) == 0) {
        found = e;
        break;
      }
    }
    if (found.isEmpty()) return std::nullopt;
    cur = joinPath(cur, found);
  }
  return cur;
}

std::optional<QString> resolveNoCaseForCreate(const QString& folder, const QString& relative) {
  QStringList parts = splitComponents(relative);
  if (leavesFolder(relative, parts)) return std::nullopt;
  QString cur = folder;
  qsizetype i = 0;
  for (; i < parts.size(); ++i) {
    // Resolves one component at a time and stops at the first miss, since nothing can exist below
    // a missing folder. With "data" on disk, "Data/New/x.txt" becomes "data/New/x.txt" under the
    // folder.
    auto next = resolveNoCase(cur, parts[i]);
    if (!next) break;
    cur = *next;
  }
  for (; i < parts.size(); ++i) cur = joinPath(cur, parts[i]);
  return cur;
}

}  // namespace platform
