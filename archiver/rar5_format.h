#pragma once
// The pieces of the RAR 5 container our writer needs: variable-length integers, CRC32, block
// framing, file headers and the AES-256 data encryption record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace rar5 {

inline constexpr char kSignature[] = "Rar!\x1a\x07\x01\x00";
inline constexpr std::size_t kSignatureSize = 8;

enum BlockType : std::uint64_t { MainBlock = 1, FileBlock = 2, ServiceBlock = 3, CryptBlock = 4, EndBlock = 5 };

enum HeaderFlag : std::uint64_t { HasExtra = 0x1, HasData = 0x2, DataFromPrevious = 0x8, DataToNext = 0x10 };
enum ArchiveFlag : std::uint64_t { Volume = 0x1, Solid = 0x4, Locked = 0x10 };
enum FileFlag : std::uint64_t { Directory = 0x1, UnixTime = 0x2, HasCrc = 0x4 };
inline constexpr std::uint64_t kHostUnix = 1;
inline constexpr int kKdfLog2 = 15;

void putVint(std::string& out, std::uint64_t value);
void put32(std::string& out, std::uint32_t value);
// Reads a vint at pos; false when it runs past the end or over 64 bits.
bool getVint(const std::string& in, std::size_t& pos, std::uint64_t& value);

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// A whole block from its body (type onwards): CRC32, size, body.
std::string block(const std::string& body);
std::string mainHeader();
std::string endHeader();

struct Keys {
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 32> hashKey{};
  std::array<unsigned char, 8> check{};
};
// PBKDF2-HMAC-SHA256 with 2^log2 rounds for the key, 16 more for the checksum key and 16 more
// for the password check value.
Keys deriveKeys(const std::string& password, const std::array<unsigned char, 16>& salt, int log2 = kKdfLog2);
// Converts the checksum stored for an encrypted file, so it says nothing about the content:
// HMAC-SHA256 of the CRC under the checksum key, folded to 32 bits. The key's hash states are
// set up once, since an archive converts one checksum per file.
class ChecksumMac {
public:
  explicit ChecksumMac(const std::array<unsigned char, 32>& hashKey);
  ~ChecksumMac();
  ChecksumMac(const ChecksumMac&) = delete;
  ChecksumMac& operator=(const ChecksumMac&) = delete;
  std::uint32_t convert(std::uint32_t crc) const;

private:
  evp_md_ctx_st* inner_;
  evp_md_ctx_st* outer_;
  evp_md_ctx_st* work_;
};
// The file encryption extra record (size, type and data).
std::string encryptionRecord(const Keys& keys, const std::array<unsigned char, 16>& iv, int log2 = kKdfLog2);

struct FileEntry {
  std::string name;  // UTF-8, '/' separated
  bool directory = false;
  std::uint64_t size = 0;      // unpacked size
  std::uint64_t dataSize = 0;  // bytes in the data area (padded when encrypted)
  std::uint32_t mode = 0;      // Unix st_mode
  std::uint32_t mtime = 0;     // Unix seconds
  std::uint32_t crc = 0;       // stored checksum (already converted when encrypted)
  std::string extra;           // extra area records
};
std::string fileHeader(const FileEntry& entry);

}  // namespace rar5
