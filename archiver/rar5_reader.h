#pragma once
// Walks the blocks of an existing RAR 5 archive so that an update can copy what it keeps.
#include <cstdint>
#include <string>
#include <vector>

namespace rar5 {

struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One file entry with the service blocks that belong to it, all copied as they are.
struct StoredEntry {
  std::string name;
  std::vector<Span> spans;
};

struct ArchiveIndex {
  std::vector<Span> leading;  // archive-level service blocks before the first file (comment)
  std::vector<StoredEntry> entries;
};

// Reads the archive at fd. On failure returns false with a message and an exit code
// (damaged archive, not RAR 5, or a kind we cannot update: solid, volume, locked, encrypted names).
bool readIndex(int fd, ArchiveIndex& index, std::string& message, int& code);

}  // namespace rar5
