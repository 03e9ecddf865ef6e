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
#include "platform/file_stamp.h"

#include <QString>

#include <optional>

namespace platform {

// The stamp of what is at `path` now (a link is not followed); nullopt when nothing is.
std::optional<FileStamp> identityOf(const QString& path);

// Moves the regular file `source` to `target` (paths as given; relative ones from the current
// folder); returns the stamp of the file now at the target.
std::optional<FileStamp> moveDurably(const QString& source, const QString& target);

}  // namespace platform
