#pragma once
// The archiver's command line: a command, switches anywhere until "--", then names.
#include <optional>
#include <string>
#include <vector>

namespace rarcli {

// Exit codes as the command-line archiver reports them.
enum Exit : int {
  Success = 0,
  Warning = 1,
  Fatal = 2,
  CrcError = 3,
  WriteError = 5,
  OpenError = 6,
  UserError = 7,
  MemoryError = 8,
  CreateError = 9,
  NoFiles = 10,
  BadPassword = 11,
};

// Keeps the first real error; a warning gives way to anything worse.
class ExitCode {
public:
  void raise(int code) {
    if (code_ == Success || (code_ == Warning && code != Success)) code_ = code;
  }
  int value() const { return code_; }

private:
  int code_ = Success;
};

struct Options {
  char command = 0;                     // 'a' or 'x'
  std::optional<std::string> password;  // -p<password>; "-p-" means none
  bool recurse = false;                 // -r
  bool excludeBase = false;             // -ep1
  std::string archive;
  std::vector<std::string> names;  // files to add, or masks and destination for x
};

// Parses argv[1..]; on a wrong command line returns nothing and sets the message. `defaults`
// is the RAR environment variable (nullptr when unset): switches separated by blanks, a double
// quote grouping blanks into one; they count before those of the command line, so a switch
// given there overrides them.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& message,
                             const char* defaults = nullptr);

}  // namespace rarcli
