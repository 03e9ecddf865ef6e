#pragma once
// Numbered points on the steps that change state: every statement that writes or ends a
// transaction, every change on disk of the shell file operations, every child the command runner
// starts and every request to a peer (FTP command or data block, HTTP request, share call) passes
// one, in the order the process runs them. They count and nothing else, unless a hook is set.
//
// Only a test program sets the hook, by calling setFaultPointHook in its own process: nothing
// here reads the environment, a file or an argument, so a program that never calls it (the
// tool, the updater) cannot be made to fault from outside. It cannot fail.
#include <cstdint>

namespace platform {

enum class FaultStep { Statement, File, Child, Request, Box };

// Passes one step: counts it and calls the hook with its number (from 1) and kind. The hook runs
// before the step (a child: right after it started), so a fault there finds what came before.
void passFaultPoint(FaultStep step);

// The steps passed so far in this process.
int64_t faultPointsPassed();

// Tests: called at every step; nullptr removes it.
using FaultPointHook = void (*)(int64_t number, FaultStep step);
void setFaultPointHook(FaultPointHook hook);

}  // namespace platform
