#pragma once
// The shell's file operations on Linux: delete, delete to the trash, copy, move and rename of
// one path or of a folder's entries ("folder/*", "folder\*.*", any '*' or '?' pattern in the
// last part). Silent, no questions: targets are replaced, folders merge, a missing target
// folder is created. Permissions and times are kept; links are copied or removed as links,
// never followed, also not one swapped in while a folder is walked: below the paths given,
// folders are walked by descriptor. Each call stops at its first failure and returns its code.
#include <QString>

#include <cstdint>
#include <functional>

namespace platform::shellfiles {

// Results, numbered as the Windows shell numbers them; callers test 0 against the rest.
namespace result {
constexpr int32_t Ok = 0;
constexpr int32_t NotFound = 0x02;
constexpr int32_t NotSameDevice = 0x11;  // two paths that one rename cannot join
constexpr int32_t AccessDenied = 0x05;
constexpr int32_t DiskFull = 0x70;
constexpr int32_t SameFile = 0x71;
constexpr int32_t ManySources = 0x72;  // a pattern where one path is needed
constexpr int32_t RootFolder = 0x74;   // a filesystem root is never deleted
constexpr int32_t TargetInsideSource = 0x76;
constexpr int32_t PathTooDeep = 0x79;
constexpr int32_t InvalidPath = 0x7C;  // an empty path
constexpr int32_t FolderOntoFile = 0x7E;
constexpr int32_t FileOntoFolder = 0x80;
constexpr int32_t AlreadyExists = 0xB7;
constexpr int32_t Unknown = 0x402;
}  // namespace result

int32_t remove(const QString& source);
int32_t moveToTrash(const QString& source);  // the desktop's trash (freedesktop)
int32_t copy(const QString& source, const QString& target);
int32_t move(const QString& source, const QString& target);
// `target` is the new full path; an existing target is not replaced.
int32_t rename(const QString& source, const QString& target);
// Swaps two existing paths of one filesystem: each takes the other's name, in one step where the
// filesystem can do that, else by three renames, undone when one fails. NotSameDevice when the
// two lie on different filesystems.
int32_t exchange(const QString& first, const QString& second);

// rename(2) that never replaces what is at `to`: -1 with errno EEXIST when something is there.
// Where the filesystem refuses the no-replace flag (FUSE mounts, some network filesystems) the
// rename is made only when the name is free just before.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// Whether a path is a filesystem root ("/" or a mount point).
bool isFilesystemRoot(const QString& path);

// Tests: asked before each change on disk with the path about to change; true makes that
// change fail as access denied (root may change anything, so permissions cannot fail it).
void setFaultHook(std::function<bool(const QString& path)> hook);

}  // namespace platform::shellfiles
