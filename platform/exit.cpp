#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
ProgramEndTrap* trap = nullptr;
}

ProgramEndTrap::ProgramEndTrap() : previous_(trap) { trap = this; }
ProgramEndTrap::~ProgramEndTrap() { trap = previous_; }

void endProgram(int code) {
  if (trap) {
    ++trap->count_;
    trap->lastCode_ = code;
    throw ProgramEnded{code};
  }
  // At once, like the original: no window, destructor or event loop gets another turn. Written
  // files are flushed; databases use a rollback journal and recover on their next open.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace platform
