#pragma once
// The process closer of a test program sees only the test's own children: tests that run a
// feature ending in "close the browsers and the exam client" must not end the processes of other
// tests running beside them, nor the programs of whoever runs the tests.
#include "platform/process/process_list.h"

#include <unistd.h>

namespace testsupport {

inline void seeOnlyOwnChildren() {
  platform::process::setListFilter(
      [self = ::getpid()](const platform::process::ProcessInfo& p) { return p.parentPid == self; });
}

}  // namespace testsupport
