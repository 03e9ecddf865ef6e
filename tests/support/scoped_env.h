#pragma once
// Sets an environment variable for the life of the object, restoring the old state after (also
// when a failed assertion leaves the test early).
#include <QByteArray>

namespace testsupport {

class ScopedEnv {
public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

}  // namespace testsupport
