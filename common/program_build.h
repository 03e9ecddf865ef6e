#pragma once
// Which of the two programs is running. The shared classes with a variant per program (the file
// operations, the wait dialog) follow it; the updater sets it first thing in its main.
namespace common {

enum class ProgramBuild { Tool, Updater };

ProgramBuild programBuild();  // Tool until set
void setProgramBuild(ProgramBuild build);

}  // namespace common
