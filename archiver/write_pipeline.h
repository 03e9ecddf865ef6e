#pragma once
// How the "a" command writes an archive: a buffered output with positioned patches, and the
// pipeline that keeps the cipher busy on threads of its own while the caller reads and writes.
// The bool results are false only when the archive itself cannot be written; a source that
// cannot be read is a warning (raised on the exit code), and a cipher failure throws.
#include "archiver/command_line.h"
#include "archiver/encryptor.h"
#include "archiver/rar5_format.h"
#include "archiver/rar5_reader.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace rarcli {

inline constexpr std::size_t kChunk = 1 << 20;

// Reads up to size bytes; returns how many were read, or -1.
ssize_t readFull(int fd, unsigned char* buf, std::size_t size);

// Buffered output with positioned patches, for the headers written before their data's CRC is known.
class Output {
public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(kChunk * 2); }

  bool write(const void* data, std::size_t size);
  bool write(const std::string& s) { return write(s.data(), s.size()); }
  bool flush();

  std::uint64_t position() const { return offset_ + buffer_.size(); }

  bool patch(std::uint64_t at, const std::string& bytes);
  // Drops everything from at on (an entry that could not be written whole).
  bool rewind(std::uint64_t at);
  bool copyFrom(int in, const rar5::Span& span);

private:
  bool writeAll(const char* data, std::size_t size);

  int fd_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
};

// Keeps the cipher busy on threads of its own while this one reads and writes: each file's data
// is encrypted in order on one lane (small files with their checksum and header too), and
// everything is written here in the order given.
class Pipeline {
public:
  static constexpr std::size_t kLanes = 2;

  Pipeline(Output& out, const rar5::Keys* keys, ExitCode& exit);
  ~Pipeline();

  bool encrypted() const { return !lanes_.empty(); }
  std::uint64_t position() const { return out_.position() + queued_; }
  std::string record(const Encryptor::Iv& iv) const;
  std::uint32_t checksum(std::uint32_t crc) const { return mac_ ? mac_->convert(crc) : crc; }

  // A free chunk buffer, writing queued chunks when all are in use.
  bool take(std::size_t& index);
  unsigned char* data(std::size_t index) { return buffers_[index].data(); }
  void release(std::size_t index) { free_.push_back(index); }

  bool bytes(const std::string& text);

  // A whole file that fits one taken buffer: read, checksum, header and data. Takes over fd;
  // with a cipher all of it runs on a lane, so small files are read in parallel.
  bool smallFile(int fd, std::size_t index, rar5::FileEntry entry, const Encryptor::Iv& iv, const std::string& path);

  // Chunks of a larger file, in order; the first one carries the IV.
  bool chunk(std::size_t index, std::size_t length, const Encryptor::Iv* iv);

  bool patch(std::uint64_t at, const std::string& header);
  bool drain();
  bool rewind(std::uint64_t at) { return drain() && out_.rewind(at); }

private:
  struct Lane;

  struct Item {
    enum Kind { Bytes, Chunk, Patch } kind = Bytes;
    std::shared_ptr<std::string> text;  // bytes, patch, or a chunk's header (made on its lane)
    std::uint64_t at = 0;
    std::size_t buffer = 0;
    std::size_t length = 0;
    std::future<void> done;
    std::size_t headerLength = 0;
    std::string name;                      // a small file read on a lane: reported when written
    std::shared_ptr<std::string> problem;  // why it could not be read
  };

  static Item makeItem(Item::Kind kind, std::shared_ptr<std::string> text, std::uint64_t at, std::size_t buffer,
                       std::size_t length, std::future<void> done = {}, std::size_t headerLength = 0);

  bool warn(const std::string& text);
  Lane& nextLane();
  std::size_t pad(std::size_t index, std::size_t length);
  void queue(Item item);
  bool writeOldest();

  Output& out_;
  ExitCode& exit_;
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<std::size_t> free_;
  std::deque<Item> items_;
  std::uint64_t queued_ = 0;
  std::unique_ptr<rar5::ChecksumMac> mac_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  Lane* current_ = nullptr;
  std::size_t next_ = 0;
};

}  // namespace rarcli
