#pragma once
#include "archiver/command_line.h"

namespace rarcli {

// The "x" command: extracts with full paths through the RAR extraction library.
int extract(const Options& options);

}  // namespace rarcli
