// The settings file on any content, mode and key: a value is one trimmed line; a secret comes
// only from an owner-only file, and the refusal's text is the same whatever the file holds; a
// file the settings writer makes is owner-only and gives back what was written.
#include "common/settings.h"
#include "fuzz_check.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

using common::Settings;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes, mode_t mode) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
  f.close();
  if (::chmod(QFile::encodeName(path).constData(), mode) != 0) std::abort();
}

// The refusal of a readable file that holds nothing.
QString refusalText() {
  static const QString text = [] {
    writeBytes(Settings::filePath(), "", 0644);
    try {
      Settings::value(QStringLiteral("DatabasePassword"), true);
    } catch (const platform::RunError& e) {
      return e.description();
    }
    std::abort();
  }();
  return text;
}

bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const QString root = QDir::tempPath() + "/ew-fuzz-settings-" + QString::number(getpid());
  QDir().mkpath(root + "/app");
  QDir().mkpath(root + "/drive");
  platform::AppPaths::setCurrent(platform::AppPaths(root + "/app", root + "/drive"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const mode_t modes[] = {0600, 0400, 0640, 0604, 0660, 0606, 0644};
  const QString refusal = refusalText();
  FuzzedDataProvider in(data, size);
  const mode_t mode = modes[in.ConsumeIntegralInRange<size_t>(0, std::size(modes) - 1)];
  const QString key = QString::fromUtf8(in.ConsumeRandomLengthString(24));
  const QString newValue = QString::fromUtf8(in.ConsumeRandomLengthString(200));
  const std::string content = in.ConsumeRemainingBytesAsString();
  const QString file = Settings::filePath();
  writeBytes(file, QByteArray(content.data(), static_cast<qsizetype>(content.size())), mode);

  const QString plainRead = Settings::value(key, false);
  FUZZ_CHECK(!plainRead.contains('\n') && !plainRead.contains('\r'));
  FUZZ_CHECK(plainRead.isEmpty() || (!isBlank(plainRead.front()) && !isBlank(plainRead.back())));
  FUZZ_CHECK(platform::gbk::encodeLossy(plainRead).size() < 4096);

  const bool isPrivate = (mode & 077) == 0;
  FUZZ_CHECK(Settings::fileIsPrivate(file) == isPrivate);
  try {
    const QString secret = Settings::value(key, true);
    FUZZ_CHECK(isPrivate && secret == plainRead);
    FUZZ_CHECK(!Settings::archivePassword().isEmpty());
  } catch (const platform::RunError& e) {
    FUZZ_CHECK(!isPrivate);
    FUZZ_CHECK(e.number() == platform::errnum::PermissionDenied);
    FUZZ_CHECK(e.description() == refusal);
  }

  // A missing file is made owner-only by the writer.
  ::unlink(QFile::encodeName(file).constData());
  if (Settings::setValue(key, newValue)) {
    FUZZ_CHECK(Settings::fileIsPrivate(file));
    QString expected = platform::gbk::decodeLossy(platform::gbk::encodeLossy(newValue));
    while (!expected.isEmpty() && isBlank(expected.front())) expected.remove(0, 1);
    while (!expected.isEmpty() && isBlank(expected.back())) expected.chop(1);
    FUZZ_CHECK(Settings::value(key, true) == expected);
  }
  return 0;
}
