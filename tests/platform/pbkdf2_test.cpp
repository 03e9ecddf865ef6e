/*
 * Checks the key derivation in three ways: against published vectors, against OpenSSL's generic
 * function over a grid of lengths and round counts, and for its refusal of zero rounds. Results
 * are compared as hex text, so a mismatch prints readably.
 */
#include "platform/pbkdf2/pbkdf2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

using platform::crypto::pbkdf2HmacSha256;

namespace {

std::string hex(const std::vector<unsigned char>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

}  // namespace

// The published vectors of PBKDF2-HMAC-SHA-256 (RFC 7914, section 11).
TEST(Pbkdf2, PublishedVectors) {
  // 64 bytes take two SHA-256 outputs, so the joining of blocks is covered too.
  std::vector<unsigned char> out(64);
  pbkdf2HmacSha256("passwd", 6, "salt", 4, 1, out.data(), out.size());
  EXPECT_EQ(hex(out),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  pbkdf2HmacSha256("Password", 8, "NaCl", 4, 80000, out.data(), out.size());
  EXPECT_EQ(hex(out),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// Every length class of password, salt and output, and round counts around one, gives the
// bytes of the library's generic derivation.
TEST(Pbkdf2, SameBytesAsTheGenericDerivation) {
  // The salt starts at offset 7 and is at most 100 bytes long, so it stays within the 200
  // characters.
  const std::string longText(200, 'k');
  // HMAC-SHA-256 hashes a key longer than its 64-byte block first, hence 63, 64 and 65. Likewise
  // an output of 33 bytes needs one byte of a second 32-byte block.
  for (std::size_t pw : {0u, 1u, 17u, 63u, 64u, 65u, 200u})
    for (std::size_t salt : {0u, 16u, 55u, 56u, 64u, 100u})
      for (int rounds : {1, 2, 3, 1000})
        for (std::size_t len : {1u, 20u, 32u, 33u, 96u}) {
          std::vector<unsigned char> ours(len), theirs(len);
          pbkdf2HmacSha256(longText.data(), pw, longText.data() + 7, salt, rounds, ours.data(), len);
          ASSERT_EQ(
              PKCS5_PBKDF2_HMAC(longText.data(), static_cast<int>(pw),
                                reinterpret_cast<const unsigned char*>(longText.data() + 7), static_cast<int>(salt),
                                rounds, EVP_sha256(), static_cast<int>(len), theirs.data()),
              1);
          ASSERT_EQ(hex(ours), hex(theirs))
              << "password " << pw << ", salt " << salt << ", rounds " << rounds << ", length " << len;
        }
}

TEST(Pbkdf2, NoRoundsIsRefused) {
  unsigned char out[32];
  EXPECT_THROW(pbkdf2HmacSha256("a", 1, "b", 1, 0, out, sizeof out), std::invalid_argument);
}
