/*
 * Holds the build in a function-local static, so even static initializers can read it.
 */
#include "common/program_build.h"

namespace common {
namespace {
ProgramBuild& slot() {
  static ProgramBuild build = ProgramBuild::Tool;
  return build;
}
}  // namespace

ProgramBuild programBuild() { return slot(); }
void setProgramBuild(ProgramBuild build) { slot() = build; }

}  // namespace common
