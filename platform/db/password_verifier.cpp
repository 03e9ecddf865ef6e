/*
 * Derives a salted key from a password and checks passwords against stored records. Making a
 * record and matching one both end by adding a digest of the pair to a process-wide set. A match
 * looks in that set before deriving, so a known pair costs one hash instead of the full rounds.
 * The set is reached through a replaceable pointer and guarded by the mutex it carries.
 */
#include "platform/db/password_verifier.h"

#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/pbkdf2/pbkdf2.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

namespace platform::db::verifier {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

std::atomic<uint64_t> g_derivations{0};

// Returns the pointer by reference, so that useKnownPairs can redirect later lookups by plain
// assignment.
KnownPairs*& known() {
  static KnownPairs* pairs = new KnownPairs;
  return pairs;
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
  // Counted here and not in the callers, so a match answered from the set leaves the number
  // unchanged.
  ++g_derivations;
  const QByteArray pw = password.toUtf8();
  QByteArray out(kHashBytes, '\0');
  crypto::pbkdf2HmacSha256(pw.constData(), static_cast<std::size_t>(pw.size()), salt.constData(),
                           static_cast<std::size_t>(salt.size()), iterations,
                           reinterpret_cast<unsigned char*>(out.data()), kHashBytes);
  return out;
}

// The digest covers the salt, count and stored hash as well as the password, so a pair remembered
// for one record does not answer for another.
QByteArray cacheKey(const Record& r, const QString& password) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(r.salt);
  h.addData(QByteArray::number(r.iterations));
  h.addData(r.hash);
  h.addData(QByteArray(1, '\0'));
  h.addData(password.toUtf8());
  return h.result();
}

void remember(const Record& r, const QString& password) {
  KnownPairs& k = *known();
  std::lock_guard lock(k.mutex);
  k.digests.insert(cacheKey(r, password));
}

}  // namespace

static_assert(isOwnCount(Connection::kVerifierIterations));

Record make(const QString& password, int iterations) {
  if (!isOwnCount(iterations)) throw std::invalid_argument("not a verifier count of ours");
  Record r;
  r.salt = QByteArray(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(r.salt.data()), kSaltBytes) != 1)
    throw std::runtime_error("no random bytes");
  r.iterations = iterations;
  r.hash = derive(password, r.salt, iterations);
  remember(r, password);
  return r;
}

bool matches(const Record& r, const QString& password) {
  if (!isOwnCount(r.iterations))
    platform::raise(
        errnum::Failed,
        QStringLiteral("数据库的密码校验记录不是本系统写的（迭代次数 %1），不能打开数据库。").arg(r.iterations),
        QStringLiteral("数据库"));
  // Checked first because the comparison below reads kHashBytes from both buffers, whatever their
  // real size.
  if (r.salt.isEmpty() || r.hash.size() != kHashBytes) return false;
  {
    // The lock ends with this block, so a slow derivation holds up no other thread. Two threads
    // may then derive the same new pair, and the set keeps one digest.
    KnownPairs& k = *known();
    std::lock_guard lock(k.mutex);
    if (k.digests.count(cacheKey(r, password))) return true;
  }
  const QByteArray got = derive(password, r.salt, r.iterations);
  if (CRYPTO_memcmp(got.constData(), r.hash.constData(), kHashBytes) != 0) return false;
  remember(r, password);
  return true;
}

uint64_t derivations() { return g_derivations.load(); }

KnownPairs* knownPairs() { return known(); }

void useKnownPairs(KnownPairs* pairs) {
  if (pairs) known() = pairs;
}

}  // namespace platform::db::verifier
