/*
 * Keeps whether the variable was set beside its value, so unset and empty are told apart on
 * restoring; the name must outlive the object.
 */
#include "tests/support/scoped_env.h"

#include <QtGlobal>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
  qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
  if (had_) qputenv(name_, old_);
  else qunsetenv(name_);
}

}  // namespace testsupport
