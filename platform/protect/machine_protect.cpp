#include "platform/protect/machine_protect.h"

#include "platform/current_error.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::protect {
namespace {

constexpr int kKeySize = 32, kNonceSize = 12, kTagSize = 16;

QByteArray keyPath(const QString& folder) { return QFile::encodeName(folder + '/' + kKeyFileName); }

std::optional<QByteArray> readKey(const QString& folder) {
  const QByteArray path = keyPath(folder);
  int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  QByteArray key(kKeySize, '\0');
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == geteuid() &&
            read(fd, key.data(), kKeySize) == kKeySize;
  close(fd);
  if (!ok) return std::nullopt;
  return key;
}

QByteArray makeKey(const QString& folder) {
  if (auto k = readKey(folder)) return *k;
  if (!QDir().mkpath(folder))
    raise(errnum::PathNotFound, QStringLiteral("无法创建系统文件夹 %1").arg(folder), QStringLiteral("protect"));
  QByteArray key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
    raise(errnum::Generic, QStringLiteral("无法生成随机密钥"), QStringLiteral("protect"));
  // Written whole under a temporary name, then linked in place: two first uses cannot both win.
  QByteArray tmp = keyPath(folder) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) raise(errnum::PermissionDenied, QStringLiteral("无法写入机器密钥文件"), QStringLiteral("protect"));
  bool ok = fchmod(fd, 0600) == 0 && write(fd, key.constData(), kKeySize) == kKeySize && fsync(fd) == 0;
  close(fd);
  ok = ok && link(tmp.constData(), keyPath(folder).constData()) == 0;
  unlink(tmp.constData());
  if (auto k = readKey(folder)) return *k;  // ours, or the one another first use made
  (void)ok;
  raise(errnum::PermissionDenied, QStringLiteral("无法读取机器密钥文件"), QStringLiteral("protect"));
}

}  // namespace

bool isProtected(const QString& value) { return value.startsWith(QLatin1String(kMarker)); }

QString protect(const QByteArray& plain, const QString& keyFolder) {
  const QByteArray key = makeKey(keyFolder);
  QByteArray nonce(kNonceSize, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize);
  QByteArray cipher(plain.size(), '\0');
  QByteArray tag(kTagSize, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                               reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) raise(errnum::Generic, QStringLiteral("加密失败"), QStringLiteral("protect"));
  return QLatin1String(kMarker) + QString::fromLatin1((nonce + cipher + tag).toBase64());
}

std::optional<QByteArray> unprotect(const QString& value, const QString& keyFolder) {
  if (!isProtected(value)) return std::nullopt;
  const QByteArray blob =
      QByteArray::fromBase64(value.mid(qsizetype(strlen(kMarker))).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
  auto key = readKey(keyFolder);
  if (!key) return std::nullopt;
  const QByteArray nonce = blob.left(kNonceSize);
  const QByteArray tag = blob.right(kTagSize);
  const QByteArray cipher = blob.mid(kNonceSize, blob.size() - kNonceSize - kTagSize);
  QByteArray plain(cipher.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.constData()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<char*>(tag.constData())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace platform::protect
