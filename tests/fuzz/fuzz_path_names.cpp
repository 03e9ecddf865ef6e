// The name rules on any text: a plain name is one path part below its folder; the
// case-insensitive resolution of stored and server names never leaves its folder and finds only
// what is there under the same name but for letter case.
#include "fuzz_check.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

namespace {

// base/ holds a few names in letter cases of their own; outside/ lies beside it.
const QString& base() {
  static const QString path = [] {
    const QString root = QDir::tempPath() + "/ew-fuzz-paths-" + QString::number(getpid());
    QDir().mkpath(root + "/base/Sub/Inner");
    QDir().mkpath(root + "/base/ab");
    QDir().mkpath(root + "/outside");
    for (const char* f : {"/base/Sub/Inner/Question.TXT", "/base/readme", "/outside/secret"}) {
      QFile file(root + f);
      if (!file.open(QIODevice::WriteOnly)) std::abort();
    }
    return root + "/base";
  }();
  return path;
}

bool inside(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  return clean == base() || clean.startsWith(base() + "/");
}

// The parts of a relative name as the resolution takes them: '\' as '/', no empty or "." parts.
QStringList partsOf(const QString& relative) {
  QStringList parts = QString(relative).replace('\\', '/').split('/', Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const QString name = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));

  if (platform::isPlainName(name)) {
    FUZZ_CHECK(platform::fileNameOf(name) == name && name != "." && name != ".." && !name.startsWith('-'));
    const QString joined = platform::joinPath(base(), name);
    FUZZ_CHECK(joined == base() + "/" + name && QDir::cleanPath(joined) == joined);
  }

  const QStringList parts = partsOf(name);
  const QString slashed = QString(name).replace('\\', '/');
  const bool leaves = slashed.startsWith('/') || (slashed.size() >= 2 && slashed[1] == ':') || parts.contains("..");

  const auto found = platform::resolveNoCase(base(), name);
  FUZZ_CHECK(!leaves || !found);
  if (found) {
    FUZZ_CHECK(inside(*found));
    FUZZ_CHECK(QFileInfo::exists(*found));
    // The same parts but for letter case.
    const QString rel = QDir::cleanPath(*found).mid(base().size() + 1);
    FUZZ_CHECK(rel.compare(parts.join('/'), Qt::CaseInsensitive) == 0);
  }

  const auto made = platform::resolveNoCaseForCreate(base(), name);
  FUZZ_CHECK(!leaves || !made);
  if (made) {
    FUZZ_CHECK(inside(*made));
    FUZZ_CHECK(QDir::cleanPath(*made).mid(base().size() + 1).compare(parts.join('/'), Qt::CaseInsensitive) == 0);
    if (found) FUZZ_CHECK(QDir::cleanPath(*made) == QDir::cleanPath(*found));
  }
  return 0;
}
