#pragma once
// Hands a finished file over to its final place so that it survives a power cut: renamed when
// the source and the target folder lie on one filesystem, else copied beside the target under a
// temporary name, synced and renamed over it (the source then stays for the caller to remove).
// Either way the file's bytes and the target's folder entry (where the filesystem syncs
// folders) are on the disk when the move returns, so that the caller may drop what the file
// stands for. A file of the target's name is
// replaced, a link there is replaced and not written through, missing folders on the way are
// made; permissions and times are kept. Fails with errno set; the target is then as it was,
// except after a failed sync of its folder, which leaves the new file in place.
#include <QString>

#include <ctime>
#include <optional>
#include <sys/types.h>

namespace platform {

// What tells a file from another one, and from itself changed since.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& o) const;
};

// The identity of what is at `path` now (a link is not followed); nullopt when nothing is.
std::optional<FileIdentity> identityOf(const QString& path);

// Moves the regular file `source` to `target` (paths as given; relative ones from the current
// folder); returns the identity of the file now at the target.
std::optional<FileIdentity> moveDurably(const QString& source, const QString& target);

}  // namespace platform
