/*
 * Encrypts file data in place with one cipher context that is reused from file to file: begin()
 * sets the IV of a file, and run() then continues its CBC chain from call to call.
 */
#include "archiver/encryptor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace rarcli {

Encryptor::Encryptor(const rar5::Keys& keys)
    : keys_(keys),
      mac_(keys.hashKey),
      record_(rar5::encryptionRecord(keys, {})),
      ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {}

Encryptor::Iv Encryptor::freshIv() {
  Iv iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    throw std::runtime_error("no random numbers for the cipher");
  return iv;
}

std::string Encryptor::record(const Iv& iv) const {
  std::string record = record_;
  // The record ends with the IV, 8 bytes of check value and 4 bytes of its hash; encryptionRecord
  // must keep that order.
  std::copy(iv.begin(), iv.end(), record.end() - 12 - 16);
  return record;
}

void Encryptor::begin(const Iv& iv) {
  const bool ok = started_
                      ? EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) == 1
                      : EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, keys_.key.data(), iv.data()) == 1;
  if (!ok) throw std::runtime_error("cannot start the cipher");
  // Without padding the output is as long as the input, which run() relies on.
  EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  started_ = true;
}

void Encryptor::run(unsigned char* data, std::size_t size) {
  int outLength = 0;
  if (EVP_EncryptUpdate(ctx_.get(), data, &outLength, data, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(outLength) != size)
    throw std::runtime_error("encryption failed");
}

}  // namespace rarcli
