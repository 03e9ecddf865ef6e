#pragma once
// Progress lines to stdout, warnings and errors to stderr. Nothing printed ever holds a password.
#include <cstdio>
#include <string>

namespace rarcli {

inline void say(const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); }
inline void complain(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace rarcli
