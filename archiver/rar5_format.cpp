/*
 * Builds the byte strings of RAR 5 headers and the key material for encrypted files. The header
 * functions collect their fields in a body and pass it to block(), which adds the size and
 * checksum. deriveKeys supplies the values that encryptionRecord stores and the key that
 * ChecksumMac works with. putVint and getVint are the two directions of the same number format,
 * shared with the archive reader.
 */
#include "archiver/rar5_format.h"
#include "platform/pbkdf2/pbkdf2.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <stdexcept>

namespace rar5 {

// Writes seven bits per byte, lowest first, with 0x80 set while more follow: 300 becomes 0xAC
// 0x02. The do loop makes 0 one byte instead of none.
void putVint(std::string& out, std::uint64_t value) {
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool getVint(const std::string& in, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  // Accepts at most ten bytes, so a run of bytes with the high bit set cannot go on forever.
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) return false;
    const auto byte = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (size > 0) {
    // zlib takes the length as a uInt, so larger data is fed in pieces of 1 GiB. Passing an
    // earlier result as crc continues that checksum.
    const uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    c = ::crc32(c, p, chunk);
    p += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

std::string block(const std::string& body) {
  std::string sized;
  putVint(sized, body.size());
  sized += body;
  std::string out;
  // The size counts only the body, while the CRC covers the size field and the body. The main
  // header has the body 1, 0, 0, so its size is 3 and the block takes 4 + 1 + 3 = 8 bytes.
  put32(out, crc32(sized.data(), sized.size()));
  return out + sized;
}

std::string mainHeader() {
  std::string body;
  putVint(body, MainBlock);
  putVint(body, 0);  // header flags
  putVint(body, 0);  // archive flags
  return block(body);
}

std::string endHeader() {
  std::string body;
  putVint(body, EndBlock);
  putVint(body, 0);
  putVint(body, 0);  // not a volume
  return block(body);
}

namespace {

void pbkdf2(const std::string& password, const std::array<unsigned char, 16>& salt, int rounds, unsigned char* out) {
  platform::crypto::pbkdf2HmacSha256(password.data(), password.size(), salt.data(), salt.size(), rounds, out, 32);
}

}  // namespace

Keys deriveKeys(const std::string& password, const std::array<unsigned char, 16>& salt, int log2) {
  Keys keys;
  keys.salt = salt;
  // With log2 = 15 the three derivations use 32768, 32784 and 32800 rounds.
  const int rounds = 1 << log2;
  pbkdf2(password, salt, rounds, keys.key.data());
  pbkdf2(password, salt, rounds + 16, keys.hashKey.data());
  std::array<unsigned char, 32> checkValue{};
  pbkdf2(password, salt, rounds + 32, checkValue.data());
  // Folds 32 bytes into 8: check[0] is the XOR of bytes 0, 8, 16 and 24.
  for (std::size_t i = 0; i < checkValue.size(); ++i) keys.check[i % 8] ^= checkValue[i];
  return keys;
}

ChecksumMac::ChecksumMac(const std::array<unsigned char, 32>& hashKey)
    : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {
  unsigned char pad[64];
  // Feeds the first HMAC block: the 32-byte key, filled with zeros to SHA-256's 64-byte block and
  // XORed with the inner or outer constant. convert() starts from copies of these states.
  auto prime = [&](EVP_MD_CTX* ctx, unsigned char fill) {
    for (std::size_t i = 0; i < sizeof pad; ++i)
      pad[i] = static_cast<unsigned char>((i < hashKey.size() ? hashKey[i] : 0) ^ fill);
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx, pad, sizeof pad) != 1)
      throw std::runtime_error("cannot set up the checksum key");
  };
  prime(inner_, 0x36);
  prime(outer_, 0x5c);
  if (!work_) throw std::runtime_error("cannot set up the checksum key");
}

ChecksumMac::~ChecksumMac() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
  EVP_MD_CTX_free(work_);
}

// Changes the shared work_ context despite being const, so two threads must not call it on the
// same object. The CRC goes in lowest byte first, and the digest is folded as eight 32-bit words
// XORed together.
std::uint32_t ChecksumMac::convert(std::uint32_t crc) const {
  unsigned char raw[4];
  for (int i = 0; i < 4; ++i) raw[i] = (crc >> (8 * i)) & 0xff;
  unsigned char digest[32];
  unsigned int length = 0;
  if (EVP_MD_CTX_copy_ex(work_, inner_) != 1 || EVP_DigestUpdate(work_, raw, sizeof raw) != 1 ||
      EVP_DigestFinal_ex(work_, digest, &length) != 1 || EVP_MD_CTX_copy_ex(work_, outer_) != 1 ||
      EVP_DigestUpdate(work_, digest, length) != 1 || EVP_DigestFinal_ex(work_, digest, &length) != 1)
    throw std::runtime_error("cannot convert a checksum");
  std::uint32_t mac = 0;
  for (unsigned int i = 0; i < length; ++i) mac ^= static_cast<std::uint32_t>(digest[i]) << ((i & 3) * 8);
  return mac;
}

// The data is 4 + 16 + 16 + 8 + 4 = 48 bytes for a log2 below 128, with a one-byte size in front.
// Encryptor::record replaces the IV by its distance from the end, so fields after it cannot change
// length alone.
std::string encryptionRecord(const Keys& keys, const std::array<unsigned char, 16>& iv, int log2) {
  std::string data;
  putVint(data, 0x01);  // file encryption
  putVint(data, 0);     // AES-256
  putVint(data, 0x03);  // check value present, checksums converted
  data.push_back(static_cast<char>(log2));
  data.append(reinterpret_cast<const char*>(keys.salt.data()), keys.salt.size());
  data.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  data.append(reinterpret_cast<const char*>(keys.check.data()), keys.check.size());
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(keys.check.data(), keys.check.size(), sum);
  // Four bytes of the hash let a reader notice a damaged check value.
  data.append(reinterpret_cast<const char*>(sum), 4);
  std::string record;
  putVint(record, data.size());
  return record + data;
}

// The field order is fixed by the format. The checksum has a fixed width, so two headers that
// differ only in crc are equally long, which lets Writer patch one over the other.
std::string fileHeader(const FileEntry& entry) {
  // The data size is always written, 0 for folders and empty files: readers that take the flag
  // to mean "an entry with data" refuse the whole archive without it.
  std::uint64_t flags = HasData;
  if (!entry.extra.empty()) flags |= HasExtra;
  std::string body;
  putVint(body, FileBlock);
  putVint(body, flags);
  if (flags & HasExtra) putVint(body, entry.extra.size());
  putVint(body, entry.dataSize);
  // The flags must agree with the fields below: a folder has no checksum, so neither the flag nor
  // the four bytes are written.
  putVint(body, entry.directory ? (Directory | UnixTime) : (UnixTime | HasCrc));
  putVint(body, entry.size);
  putVint(body, entry.mode);
  put32(body, entry.mtime);
  if (!entry.directory) put32(body, entry.crc);
  putVint(body, 0);  // version 0, stored, smallest dictionary
  putVint(body, kHostUnix);
  putVint(body, entry.name.size());
  body += entry.name;
  body += entry.extra;
  return block(body);
}

}  // namespace rar5
