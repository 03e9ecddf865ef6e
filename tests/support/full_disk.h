#pragma once
// Runs on a nearly full filesystem: the test program runs itself again in a private mount
// namespace with a small tmpfs (64 MiB) mounted on a folder of its own, and there the tests named
// by the filter do the work. Needs root (or user namespaces) and unshare(1).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace testsupport {

// The outer half, for a test of its own: runs the inner tests the filter names and fails with
// their output unless they pass; skips where there are no private mount namespaces.
void runInnerTestsOnSmallTmpfs(const QString& gtestFilter);

// The inner half: the tmpfs folder, emptied for the calling test; "" outside the private
// namespace.
QString smallTmpfs();

// Every file under folder but the filler, as relative paths.
QStringList filesUnder(const QString& folder);

// Bytes that do not compress, for files that must take their full size.
QByteArray noiseBytes(int size);

// Fills the filesystem of folder until at most `leave` bytes are free; returns the filler's path.
QString fillUpTo(const QString& folder, int64_t leave);

}  // namespace testsupport
