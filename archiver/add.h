#pragma once
#include "archiver/command_line.h"

namespace rarcli {

// The "a" command: writes a new archive, or an updated copy of an existing one renamed over it.
int add(const Options& options);

}  // namespace rarcli
