#include "common/settings.h"

#include "common/ini_file.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/pbkdf2/pbkdf2.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

namespace common {
namespace {

// A missing key and an empty one look alike here, so storing an empty value brings the default
// back.
QString withDefault(const QString& v, const char* def) { return v.isEmpty() ? QString::fromUtf8(def) : v; }

}  // namespace

QString Settings::filePath() { return platform::AppPaths::current().join(kFileName); }

// The mask covers all group and other bits: 0600 & 077 is 0 and passes, while 0640 & 077 is 040
// and fails.
bool Settings::fileIsPrivate(const QString& path) {
  struct stat st;
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return true;
  return (st.st_mode & 077) == 0;
}

QString Settings::value(const QString& key, bool secret) {
  const QString path = filePath();
  if (secret && !fileIsPrivate(path)) {
    platform::raise(platform::errnum::PermissionDenied,
                    QStringLiteral("设置文件 %1 可被其他用户读取或写入，不能从中读取密码；"
                                   "请将其权限设为仅所有者可读写（chmod 600）。")
                        .arg(path),
                    QStringLiteral("Settings"));
  }
  return common::ini::readValue(path, kSection, key, 4096);
}

bool Settings::setValue(const QString& key, const QString& v) {
  const QString path = filePath();
  if (!QFileInfo(path).isFile()) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    f.write(QByteArray("[") + kSection + "]\r\n");
    f.close();
    // The mode is narrowed while the file holds only its section header, before the value is
    // written.
    if (chmod(QFile::encodeName(path).constData(), 0600) != 0) return false;
  }
  return common::ini::writeValue(path, kSection, key, v, 4096);
}

QString Settings::databasePassword() { return value("DatabasePassword", true); }
QString Settings::archivePassword() { return withDefault(value("ArchivePassword", true), "wirtobalex471639"); }
QString Settings::anonymousFtpPassword() { return withDefault(value("AnonymousFtpPassword", true), "anonymous@"); }
QString Settings::scoreCipherKey() { return withDefault(value("ScoreCipherKey", true), "809713"); }
QString Settings::loginPasswordHash() { return value("LoginPasswordHash", true); }
QString Settings::systemFolder() { return withDefault(value("SystemFolder", false), "/opt/exam-workstation/system32"); }

namespace password_hash {
namespace {
constexpr int kIterations = 200000;

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations) {
  QByteArray out(32, '\0');
  platform::crypto::pbkdf2HmacSha256(password.constData(), static_cast<std::size_t>(password.size()), salt.constData(),
                                     static_cast<std::size_t>(salt.size()), iterations,
                                     reinterpret_cast<unsigned char*>(out.data()),
                                     static_cast<std::size_t>(out.size()));
  return out;
}
}  // namespace

QString make(const QString& password) {
  QByteArray salt(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()));
  QByteArray hash = derive(password.toUtf8(), salt, kIterations);
  // Base64 has no '$', so the string splits back into exactly four parts.
  return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
      .arg(kIterations)
      .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verify(const QString& password, const QString& stored) {
  const QStringList parts = stored.split('$');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  bool ok = false;
  int iterations = parts[1].toInt(&ok);
  // The count comes from the stored text, so its range bounds the work derive() can be made to do.
  if (!ok || iterations < 1 || iterations > 10000000) return false;
  QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
  QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
  // The length check must come before the comparison below, which reads 32 bytes from both arrays.
  if (salt.isEmpty() || expected.size() != 32) return false;
  QByteArray got = derive(password.toUtf8(), salt, iterations);
  // Takes the same time wherever the first differing byte lies.
  return CRYPTO_memcmp(got.constData(), expected.constData(), 32) == 0;
}
}  // namespace password_hash

}  // namespace common
