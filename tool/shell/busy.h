#pragma once
// One operation at a time in the whole process: every window that can start an operation (the
// main window, the problem-report dialog) asks here and ignores its operation controls while
// one runs, since operations pump events (judging, FTP waits) and another window's click would
// otherwise run inside them.
namespace shell {

bool IsBusy();

// Marks the span of a running operation; spans may nest.
class BusyScope {
public:
  BusyScope();
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace shell
