#pragma once
// The data cipher of an encrypted archive: AES-256 in CBC mode without padding, one IV per
// file, and the file checksum converted so it says nothing about the content. Failures of the
// cipher throw std::runtime_error.
#include "archiver/rar5_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_cipher_ctx_st;

namespace rarcli {

class Encryptor {
public:
  explicit Encryptor(const rar5::Keys& keys);

  using Iv = std::array<unsigned char, 16>;
  static Iv freshIv();
  // The file's encryption record: the same for every file but its IV, 12 + 16 bytes from the end.
  std::string record(const Iv& iv) const;

  // Starts the data of one file; the key schedule is made once.
  void begin(const Iv& iv);

  // Encrypts size bytes (a multiple of 16) in place.
  void run(unsigned char* data, std::size_t size);

  std::uint32_t checksum(std::uint32_t crc) const { return mac_.convert(crc); }

private:
  rar5::Keys keys_;
  rar5::ChecksumMac mac_;
  std::string record_;
  std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> ctx_;
  bool started_ = false;
};

}  // namespace rarcli
