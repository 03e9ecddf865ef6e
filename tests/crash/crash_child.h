#pragma once
// The child half of the fault matrix: the test program started again with EW_CRASH_OP set runs
// one operation on an application folder the parent built, through the feature functions, with
// a Ui that appends every box to a file, so that the parent still knows what was shown after it
// killed the child.
//
//   EW_CRASH_OP     the operation's name (see runOperation)
//   EW_CRASH_APP    the application folder
//   EW_CRASH_DRIVE  the root of its drive (the answer folder's parent)
//   EW_CRASH_BOXES  the file the boxes go to, one line each: icon, tab, title, tab, text
//   EW_CRASH_ARG    the operation's argument (a file or folder path), may be empty
//   EW_CRASH_SMB_PORT  the port of the share server, when not the standard one
//   EW_CRASH_STEPS  the file that gets the run's steps when it ends: "count first-change last-box
//                   kinds", kinds one letter a step (s statement, f file, c child, r request, b box)
//   EW_CRASH_FAULT_AT  the step (platform/fault_point.h) the parent breaks the run at
//
// The child prints "go" on standard output right before the operation starts. At the fault's
// step it prints "fault <step> <kind>" and waits for a line on standard input, which the parent
// writes once it has broken the run (unless it killed the child).

namespace crashtest {

// True when this process is such a child; childMain then runs it and returns its exit code.
bool isChild();
int childMain(int argc, char** argv);

}  // namespace crashtest
