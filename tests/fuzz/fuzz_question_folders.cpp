// The folder chain of a stored question file on any stored path: folders are made only inside
// the destination, and a path of plain parts gets all of its folders.
#include "fuzz_check.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "tool/workstation/question_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

namespace {

const QString& root() {
  static const QString path = QDir::tempPath() + "/ew-fuzz-chain-" + QString::number(getpid());
  return path;
}

// Every entry below the root but the destination's own.
QStringList outsideEntries() {
  QStringList out;
  QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    if (p != root() + "/dest" && !p.startsWith(root() + "/dest/")) out << p;
  }
  out.sort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int type = in.ConsumeBool() ? 1 : 0;
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const QString stored = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));

  const QString dest = root() + "/dest";
  QDir(root()).removeRecursively();
  QDir().mkpath(dest);
  QDir().mkpath(root() + "/beside");
  const QStringList before = outsideEntries();

  QString path = stored;
  platform::err().clear();
  modSaveFileTodb::CreateFolderChain(path, dest, type);
  FUZZ_CHECK(!path.contains('\\'));
  FUZZ_CHECK(outsideEntries() == before);

  // Plain parts of a sane length: every folder of the chain is there afterwards.
  QStringList parts = path.split('/');
  if (type == 1) parts.removeLast();  // the file's own name
  parts.removeAll(QString());
  bool plain = !parts.isEmpty() && parts.size() < 20;
  for (const QString& p : parts)
    plain = plain && platform::isPlainName(p) && !p.contains(QChar(0)) && QFile::encodeName(p).size() <= 200;
  if (plain) {
    FUZZ_CHECK(!platform::err().isSet());
    const auto folder = platform::resolveNoCase(dest, parts.join('/'));
    FUZZ_CHECK(folder && QFileInfo(*folder).isDir());
  }
  return 0;
}
