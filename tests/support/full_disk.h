#pragma once
// Runs on a nearly full filesystem: the test program runs itself again in a private mount
// namespace with a small tmpfs mounted on a folder of its own, and there the tests named by the
// filter do the work. Needs root (or user namespaces) and unshare(1).
#include <QString>

#include <cstdint>

namespace testsupport {

// The outer half: "" when the inner tests passed, else their output; `skipped` tells that this
// machine has no private mount namespaces (or the inner tests skipped).
QString runOnSmallTmpfs(const QString& gtestFilter, bool* skipped);

// The inner half: the tmpfs folder, emptied for the calling test; "" outside the private
// namespace.
QString smallTmpfs();

// Fills the filesystem of folder until at most `leave` bytes are free; returns the filler's path.
QString fillUpTo(const QString& folder, int64_t leave);

}  // namespace testsupport
