#include "platform/pbkdf2/pbkdf2.h"

// The one-block transform and the context layout are the fast path; OpenSSL 3 still ships them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace platform::crypto {
namespace {

void storeDigest(const SHA256_CTX& c, unsigned char* o) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = c.h[i];
    o[4 * i] = static_cast<unsigned char>(v >> 24);
    o[4 * i + 1] = static_cast<unsigned char>(v >> 16);
    o[4 * i + 2] = static_cast<unsigned char>(v >> 8);
    o[4 * i + 3] = static_cast<unsigned char>(v);
  }
}

}  // namespace

void pbkdf2HmacSha256(const void* password, std::size_t passwordLen, const void* salt, std::size_t saltLen, int rounds,
                      unsigned char* out, std::size_t outLen) {
  if (rounds < 1) throw std::invalid_argument("pbkdf2: rounds must be at least 1");
  unsigned char key[SHA256_CBLOCK] = {};
  if (passwordLen > SHA256_CBLOCK) SHA256(static_cast<const unsigned char*>(password), passwordLen, key);
  else if (passwordLen > 0) std::memcpy(key, password, passwordLen);
  unsigned char pad[SHA256_CBLOCK];
  SHA256_CTX inner, outer;
  for (int i = 0; i < SHA256_CBLOCK; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, sizeof pad);
  for (int i = 0; i < SHA256_CBLOCK; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, sizeof pad);

  // A 32-byte message after the 64-byte pad block, padded to one block: 768 bits in all.
  unsigned char block[SHA256_CBLOCK] = {};
  block[SHA256_DIGEST_LENGTH] = 0x80;
  block[SHA256_CBLOCK - 2] = 0x03;

  for (uint32_t index = 1; outLen > 0; ++index) {
    const unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                 static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    SHA256_CTX c = inner;
    SHA256_Update(&c, salt, saltLen);
    SHA256_Update(&c, be, sizeof be);
    SHA256_Final(block, &c);
    c = outer;
    SHA256_Update(&c, block, SHA256_DIGEST_LENGTH);
    SHA256_Final(block, &c);
    unsigned char t[SHA256_DIGEST_LENGTH];
    std::memcpy(t, block, sizeof t);
    for (int r = 1; r < rounds; ++r) {
      c = inner;
      SHA256_Transform(&c, block);
      storeDigest(c, block);
      c = outer;
      SHA256_Transform(&c, block);
      storeDigest(c, block);
      for (int k = 0; k < SHA256_DIGEST_LENGTH; ++k) t[k] ^= block[k];
    }
    const std::size_t n = std::min<std::size_t>(outLen, sizeof t);
    std::memcpy(out, t, n);
    out += n;
    outLen -= n;
    OPENSSL_cleanse(t, sizeof t);
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
}

}  // namespace platform::crypto
