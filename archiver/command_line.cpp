#include "archiver/command_line.h"

#include <cctype>

namespace rarcli {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<Options> parse(const std::vector<std::string>& args, std::string& message) {
  Options options;
  std::vector<std::string> plain;
  bool switches = true;
  for (const std::string& arg : args) {
    if (switches && arg == "--") {
      switches = false;
      continue;
    }
    if (switches && arg.size() > 1 && arg[0] == '-') {
      const std::string name = lower(arg.substr(1));
      if (name[0] == 'p') {
        if (arg.size() == 2) {
          message = "The password must follow -p: this archiver never asks for one";
          return std::nullopt;
        }
        if (arg == "-p-") options.password.reset();
        else options.password = arg.substr(2);
      } else if (name == "r") {
        options.recurse = true;
      } else if (name == "ep1") {
        options.excludeBase = true;
      } else if (name == "y") {
        // never asks anyway
      } else {
        // never echo a long switch whole: it may carry a password meant for another archiver
        message = "Unknown option: " + (arg.size() > 4 ? arg.substr(0, 4) + "..." : arg);
        return std::nullopt;
      }
      continue;
    }
    plain.push_back(arg);
  }
  if (plain.empty()) {
    message = "No command given";
    return std::nullopt;
  }
  const std::string command = lower(plain[0]);
  if (command != "a" && command != "x") {
    message = "Unknown command: " + plain[0];
    return std::nullopt;
  }
  options.command = command[0];
  if (plain.size() < 2) {
    message = "No archive name given";
    return std::nullopt;
  }
  options.archive = plain[1];
  options.names.assign(plain.begin() + 2, plain.end());
  return options;
}

}  // namespace rarcli
