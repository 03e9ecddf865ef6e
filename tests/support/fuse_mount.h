#pragma once
// A folder seen through a FUSE mount (bindfs), the way an application folder on a FUSE or network
// mount is: this process works in `view()`, another client writes `own()` behind the mount, where
// no watch of the viewer sees it. A mount that cannot be made fails the test that asked for it.
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class FuseMount {
public:
  FuseMount();
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }  // false after a failure the test was told of
  QString own() const { return dir_.filePath("own"); }
  QString view() const { return dir_.filePath("view"); }

private:
  QTemporaryDir dir_;
  bool mounted_ = false;
};

}  // namespace testsupport
