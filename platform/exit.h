#pragma once
// The one way the program ends itself at once ("End"): no caller step runs after it. Tests trap
// the end instead, so the code path that leads there can be checked in-process.
#include <optional>

namespace platform {

[[noreturn]] void endProgram(int code);

// What endProgram throws while a ProgramEndTrap lives. Deliberately no std::exception, so that
// step() and catch (const std::exception&) let it pass like the real end would.
struct ProgramEnded {
  int code;
};

// While one lives, endProgram records the code and throws ProgramEnded instead of ending.
class ProgramEndTrap {
public:
  ProgramEndTrap();
  ~ProgramEndTrap();
  ProgramEndTrap(const ProgramEndTrap&) = delete;
  ProgramEndTrap& operator=(const ProgramEndTrap&) = delete;

  int count() const { return count_; }
  std::optional<int> lastCode() const { return lastCode_; }

private:
  friend void endProgram(int code);
  ProgramEndTrap* previous_;
  int count_ = 0;
  std::optional<int> lastCode_;
};

}  // namespace platform
