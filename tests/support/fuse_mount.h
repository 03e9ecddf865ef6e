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
  // `own` seen at `view`, both folders the caller made (a mount over a folder in place).
  FuseMount(const QString& own, const QString& view);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }  // false after a failure the test was told of
  QString own() const { return own_; }
  QString view() const { return view_; }

private:
  void mount();

  QTemporaryDir dir_;
  QString own_, view_;
  bool mounted_ = false;
};

}  // namespace testsupport
