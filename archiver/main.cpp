// rar.exe: the command-line archiver the system runs. Never interactive: it asks nothing and
// never reads standard input. Default switches come from the RAR environment variable.
#include "archiver/add.h"
#include "archiver/command_line.h"
#include "archiver/extract.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string message;
  const auto options = rarcli::parse(args, message, std::getenv("RAR"));
  if (!options) {
    std::fprintf(
        stderr,
        "ERROR: %s\nUsage: rar.exe a|x [-p<password>] [-r] [-ep1] [-y] [--] <archive> [<files>...] [<folder>/]\n",
        message.c_str());
    return rarcli::UserError;
  }
  return options->command == 'a' ? rarcli::add(*options) : rarcli::extract(*options);
}
