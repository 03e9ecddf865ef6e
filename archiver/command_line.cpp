/*
 * Turns the RAR variable and the arguments into one Options value. Both sources of switches go
 * through applySwitch(), the variable first, so a later -p on the command line replaces an earlier
 * one. What is left over is read by position: command, archive, names. The first mistake ends
 * parsing with a message and no options.
 */
#include "archiver/command_line.h"

#include <cctype>

namespace rarcli {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The words of the RAR variable: blanks separate, double quotes group and are dropped.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string word;
  // any records that a word has begun even if it holds no characters, so "" yields an empty word.
  // The text -p"a b" -r gives "-pa b" and "-r"; an unclosed quote runs to the end.
  bool quoted = false, any = false;
  for (const char* c = text; *c; ++c) {
    if (*c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(*c))) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += *c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// Applies one switch; false (with the message) when it is not one this archiver knows.
bool applySwitch(const std::string& arg, Options& options, std::string& message) {
  // Callers ensure a dash and at least one more character. The lower-cased copy serves to
  // recognise the switch; the password is cut from arg, which keeps its case.
  const std::string name = lower(arg.substr(1));
  if (name[0] == 'p') {
    if (arg.size() == 2) {
      message = "The password must follow -p: this archiver never asks for one";
      return false;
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
    return false;
  }
  return true;
}

}  // namespace

std::optional<Options> parse(const std::vector<std::string>& args, std::string& message, const char* defaults) {
  Options options;
  if (defaults) {
    for (const std::string& word : words(defaults)) {
      if (word.size() < 2 || word[0] != '-' || word == "--") {
        message = "The RAR variable holds something other than switches";
        return std::nullopt;
      }
      if (!applySwitch(word, options, message)) return std::nullopt;
    }
  }
  std::vector<std::string> plain;
  bool switches = true;
  for (const std::string& arg : args) {
    if (switches && arg == "--") {
      switches = false;
      continue;
    }
    // A lone "-" is too short to be a switch and counts as a plain word.
    if (switches && arg.size() > 1 && arg[0] == '-') {
      if (!applySwitch(arg, options, message)) return std::nullopt;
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
  // The check above leaves just two one-letter commands, so the first character is the whole
  // command.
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
