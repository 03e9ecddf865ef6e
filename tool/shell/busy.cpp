/*
 * Counts the live BusyScope objects; the process is busy while any exists.
 */
#include "tool/shell/busy.h"

namespace shell {
namespace {
int& depth() {
  static int d = 0;
  return d;
}
}  // namespace

bool IsBusy() { return depth() > 0; }
BusyScope::BusyScope() { ++depth(); }
BusyScope::~BusyScope() { --depth(); }

}  // namespace shell
