#pragma once
// PBKDF2 with HMAC-SHA-256 (RFC 8018), the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC with
// EVP_sha256(). Our verifiers and archives use 200,000 rounds; the generic EVP path spends more
// than half of each round on bookkeeping, so the rounds here run on two precomputed HMAC states
// and one block transform each. Qt-free: the archiver links it too.
#include <cstddef>

namespace platform::crypto {

// Writes outLen bytes of the derived key to out. rounds must be at least 1.
void pbkdf2HmacSha256(const void* password, std::size_t passwordLen, const void* salt, std::size_t saltLen, int rounds,
                      unsigned char* out, std::size_t outLen);

}  // namespace platform::crypto
