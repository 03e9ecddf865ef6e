/*
 * Walks the blocks of an existing archive and records where the parts worth keeping lie, without
 * reading file data. readIndex checks each header's bounds and CRC before using its fields, then
 * sorts the block into the index: a file starts an entry, and a service block joins the entry
 * before it. The first block must be a main header that allows an update, and only an end block
 * finishes the walk with success.
 */
#include "archiver/rar5_reader.h"

#include "archiver/command_line.h"
#include "archiver/rar5_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace rar5 {

namespace {

// pread may return less than asked, so it is repeated until size bytes are there; the end of the
// file counts as failure. It leaves the descriptor's own position alone.
bool readAt(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t get32(const std::string& in, std::size_t pos) {
  std::uint32_t v = 0;
  // The lowest byte comes first, so the loop starts with the highest: 78 56 34 12 gives
  // 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[pos + i]);
  return v;
}

struct Header {
  std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
  std::string body;          // from the type on
  std::size_t pos = 0;       // first field after the common ones
  std::uint64_t length = 0;  // whole block with data
};

// Name of a file or service header; false when the fields are broken.
bool nameOf(Header& h, std::string& name) {
  std::uint64_t fileFlags, unpacked, attributes, compression, host, nameLength;
  std::size_t& p = h.pos;
  if (!getVint(h.body, p, fileFlags) || !getVint(h.body, p, unpacked) || !getVint(h.body, p, attributes)) return false;
  // The time and checksum are skipped without a check here; if that leads past the body, the next
  // getVint fails.
  if (fileFlags & UnixTime) p += 4;
  if (fileFlags & HasCrc) p += 4;
  if (!getVint(h.body, p, compression) || !getVint(h.body, p, host) || !getVint(h.body, p, nameLength)) return false;
  // The first test keeps the subtraction from wrapping; comparing with the remaining bytes avoids
  // a sum that a huge nameLength could overflow.
  if (p > h.body.size() || nameLength > h.body.size() - p) return false;
  name = h.body.substr(p, nameLength);
  return true;
}

}  // namespace

// On false, message and code are set for the caller to report, and index may already hold the
// entries found so far.
bool readIndex(int fd, ArchiveIndex& index, std::string& message, int& code) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    message = "cannot read the archive";
    code = rarcli::OpenError;
    return false;
  }
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  if (!readAt(fd, 0, kSignatureSize, head) || std::memcmp(head.data(), kSignature, kSignatureSize) != 0) {
    message = "is not a RAR 5 archive this archiver can update";
    code = rarcli::Fatal;
    return false;
  }
  auto broken = [&](const char* what) {
    message = what;
    code = rarcli::CrcError;
    return false;
  };
  std::uint64_t offset = kSignatureSize;
  bool sawMain = false;
  while (offset < fileSize) {
    std::string prefix;
    // Seven bytes hold the CRC and a size of up to three vint bytes. Near the end of the file
    // fewer may be left, but five are needed for the CRC and the shortest size.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(7, fileSize - offset));
    if (want < 5 || !readAt(fd, offset, want, prefix)) return broken("the archive is damaged");
    std::size_t p = 4;
    std::uint64_t size;
    if (!getVint(prefix, p, size) || size == 0 || size > (2u << 20)) return broken("the archive is damaged");
    // p is now 4 plus the length of the size field, since size counts only what follows it.
    const std::uint64_t headerLength = p + size;
    if (headerLength > fileSize - offset) return broken("the archive is damaged");
    std::string raw;
    if (!readAt(fd, offset, static_cast<std::size_t>(headerLength), raw)) return broken("the archive is damaged");
    // The CRC covers everything after itself, so the type, flags and sizes below are read only
    // from a header that passed.
    if (crc32(raw.data() + 4, raw.size() - 4) != get32(raw, 0)) return broken("a header of the archive is damaged");
    Header h;
    h.body = raw.substr(p);
    if (!getVint(h.body, h.pos, h.type) || !getVint(h.body, h.pos, h.flags)) return broken("the archive is damaged");
    if ((h.flags & HasExtra) && !getVint(h.body, h.pos, h.extraSize)) return broken("the archive is damaged");
    if ((h.flags & HasData) && !getVint(h.body, h.pos, h.dataSize)) return broken("the archive is damaged");
    h.length = headerLength + h.dataSize;
    // A huge dataSize could make the sum in h.length wrap, but this test compares with the bytes
    // left and returns before the sum is used.
    if (h.dataSize > fileSize - offset - headerLength) return broken("the archive is truncated");
    const Span span{offset, h.length};
    offset += h.length;

    if (!sawMain) {
      // Behind this block the headers themselves are encrypted, so no names or sizes could be
      // read.
      if (h.type == CryptBlock) {
        message = "has encrypted names; this archiver cannot update it";
        code = rarcli::Fatal;
        return false;
      }
      if (h.type != MainBlock) return broken("the archive is damaged");
      std::uint64_t archiveFlags = 0;
      if (!getVint(h.body, h.pos, archiveFlags)) return broken("the archive is damaged");
      // In a solid archive files are unpacked with the help of earlier ones, so an entry could not
      // be dropped on its own.
      if (archiveFlags & (Volume | Solid | Locked)) {
        message = "is solid, locked or a volume; this archiver cannot update it";
        code = rarcli::Fatal;
        return false;
      }
      sawMain = true;
      continue;  // a new main header is written, without the old locator
    }
    // Anything behind the end block is ignored.
    if (h.type == EndBlock) return true;
    if (h.flags & (DataFromPrevious | DataToNext)) {
      message = "is a volume; this archiver cannot update it";
      code = rarcli::Fatal;
      return false;
    }
    std::string name;
    if ((h.type == FileBlock || h.type == ServiceBlock) && !nameOf(h, name)) return broken("the archive is damaged");
    if (h.type == FileBlock) {
      index.entries.push_back({name, {span}});
    } else if (h.type == ServiceBlock) {
      // Quick-open data and the recovery record describe the old layout; they are dropped.
      if (name == "QO" || name == "RR") continue;
      // A service block belongs to the file before it and is kept or dropped with that file;
      // blocks ahead of the first file are kept in every update.
      if (index.entries.empty()) index.leading.push_back(span);
      else index.entries.back().spans.push_back(span);
    }
    // other block kinds are not kept
  }
  // Reached when the blocks run out without an end block, as in a file cut off between two blocks.
  return broken("the archive has no end");
}

}  // namespace rar5
