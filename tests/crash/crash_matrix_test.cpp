// The fault matrix: every operation of the tool and the updater, each under each kind of fault
// it can meet, with what must hold afterwards (crash_harness.h). Each is broken at every step
// that matters, or at an even spread of 100 of them where there are more; EW_CRASH_POINTS sets
// another number (a long local run: 400 or more).
#include "tests/crash/crash_harness.h"
#include "tests/crash/crash_stations.h"

#include <gtest/gtest.h>

#ifndef EW_CRASH_SPREAD
#define EW_CRASH_SPREAD 100
#endif

namespace crashtest {
namespace {

struct Case {
  const char* operation;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.operation; }

const char* kindOf(Fault f) { return f == Fault::Kill ? "Kill" : f == Fault::FullDisk ? "FullDisk" : "PeerCut"; }

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.operation) + kindOf(info.param.fault);
}

class Matrix : public ::testing::TestWithParam<Case> {};

TEST_P(Matrix, NothingLostNothingFalse) {
  const Case& c = GetParam();
  const QString inner = QString("*/MatrixInside.NothingLostNothingFalse/%1%2").arg(c.operation, kindOf(c.fault));
  const std::optional<Summary> s =
      runMatrix(scenarioOf(c.operation), c.fault, inner, pointsPerOperation(EW_CRASH_SPREAD));
  if (!s) GTEST_SKIP() << "no private mount and network namespaces here";
  EXPECT_TRUE(s->failures.isEmpty()) << qPrintable(s->failures.join('\n'));
  // A matrix whose runs never reach their step breaks nothing and would pass on anything.
  EXPECT_GT(s->faulted, 0);
}

// The parts of the cases, each in a namespace of its own.
class MatrixInside : public ::testing::TestWithParam<Case> {};
TEST_P(MatrixInside, NothingLostNothingFalse) {
  if (!insidePart()) GTEST_SKIP() << "runs inside a part only";
  runPart(scenarioOf(GetParam().operation), GetParam().fault);
}

// The rows after the FTP ones: the data the restore meets besides a plain archive (the answer
// folder a link, an archive nested too deep, a row the live table refuses, NULL in a Yes/No
// column), and an application folder on FUSE.
const Case kCases[] = {
    {"backup", Fault::Kill},          {"backup", Fault::FullDisk},   {"restore", Fault::Kill},
    {"restore", Fault::FullDisk},     {"change", Fault::Kill},       {"change", Fault::FullDisk},
    {"change", Fault::PeerCut},       {"handin", Fault::Kill},       {"handin", Fault::FullDisk},
    {"handin", Fault::PeerCut},       {"regenerate", Fault::Kill},   {"regenerate", Fault::FullDisk},
    {"rejudge", Fault::Kill},         {"rejudge", Fault::FullDisk},  {"material", Fault::Kill},
    {"material", Fault::FullDisk},    {"report", Fault::Kill},       {"report", Fault::FullDisk},
    {"report", Fault::PeerCut},       {"update", Fault::Kill},       {"update", Fault::FullDisk},
    {"update", Fault::PeerCut},       {"handinShare", Fault::Kill},  {"handinShare", Fault::PeerCut},
    {"handinFtp", Fault::Kill},       {"handinFtp", Fault::PeerCut}, {"restoreLink", Fault::Kill},
    {"restoreLink", Fault::FullDisk}, {"restoreDeep", Fault::Kill},  {"restoreDeep", Fault::FullDisk},
    {"restoreRefused", Fault::Kill},  {"restoreNull", Fault::Kill},  {"restoreFuse", Fault::Kill},
    {"restoreFuse", Fault::FullDisk},
};
INSTANTIATE_TEST_SUITE_P(Operations, Matrix, ::testing::ValuesIn(kCases), nameOf);
INSTANTIATE_TEST_SUITE_P(Operations, MatrixInside, ::testing::ValuesIn(kCases), nameOf);

}  // namespace
}  // namespace crashtest
