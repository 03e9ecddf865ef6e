/*
 * Shows one folder at another path through bindfs for the life of the object; the result of
 * mount() decides whether the destructor has anything to unmount.
 */
#include "tests/support/fuse_mount.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

#include <gtest/gtest.h>

namespace testsupport {

// dir_ is declared before own_ and view_, so it already exists when their paths are built from it.
FuseMount::FuseMount() : own_(dir_.filePath("own")), view_(dir_.filePath("view")) {
  if (!QDir().mkpath(own()) || !QDir().mkpath(view())) {
    ADD_FAILURE() << "no folders for the FUSE mount";
    return;
  }
  mount();
}

FuseMount::FuseMount(const QString& own, const QString& view) : own_(own), view_(view) { mount(); }

void FuseMount::mount() {
  const QByteArray command = "bindfs '" + QFile::encodeName(own()) + "' '" + QFile::encodeName(view()) + "'";
  mounted_ = std::system(command.constData()) == 0;
  if (!mounted_) ADD_FAILURE() << "no FUSE mount could be made with bindfs";
}

FuseMount::~FuseMount() {
  if (!mounted_) return;
  const QByteArray command = "fusermount -u '" + QFile::encodeName(view()) + "'";
  EXPECT_EQ(std::system(command.constData()), 0) << "the FUSE mount stays";
}

}  // namespace testsupport
