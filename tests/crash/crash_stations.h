#pragma once
// The workstations of the fault matrix, one per operation: the fixture the operation needs,
// with enough rows and answer files that its run takes measurable time, and what may be said of
// the result.
#include "tests/crash/crash_harness.h"

namespace crashtest {

// The scenario of an operation by its name (the child's operation).
Scenario scenarioOf(const QString& operation);

}  // namespace crashtest
