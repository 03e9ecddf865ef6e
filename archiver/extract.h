#pragma once
#include "archiver/command_line.h"

#include <optional>
#include <string>
#include <vector>

namespace rarcli {

// The "x" command: extracts with full paths through the RAR extraction library.
int extract(const Options& options);

// The parts of an archive entry's name, or nothing when the name must not be written
// (absolute, with a drive, or with a ".." part). Both separators count.
std::optional<std::vector<std::string>> safeParts(const std::string& name);

}  // namespace rarcli
