// The fault matrix: every operation of the tool and the updater, each under each kind of fault
// it can meet, with what must hold afterwards (crash_harness.h). Each is broken at every step
// that matters, or at an even spread of 100 of them where there are more; EW_CRASH_POINTS sets
// another number (a long local run: 400 or more).
#include "tests/crash/crash_harness.h"
#include "tests/crash/crash_stations.h"
#include "tests/support/full_disk.h"

#include <gtest/gtest.h>

namespace crashtest {
namespace {

struct Case {
  const char* operation;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.operation; }

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  const char* kind = info.param.fault == Fault::Kill ? "Kill" : info.param.fault == Fault::FullDisk ? "FullDisk" : "PeerCut";
  return std::string(info.param.operation) + kind;
}

void runCase(const Case& c) {
  const Scenario sc = scenarioOf(c.operation);
  const Summary s = runMatrix(sc, c.fault, pointsPerOperation(100));
  EXPECT_TRUE(s.failures.isEmpty()) << qPrintable(s.failures.join('\n'));
}

class Matrix : public ::testing::TestWithParam<Case> {};

TEST_P(Matrix, NothingLostNothingFalse) {
  if (GetParam().fault == Fault::FullDisk) {
    // The filled disk is a private tmpfs: the program runs itself again inside a namespace.
    testsupport::runInnerTestsOnSmallTmpfs(
        QString::fromStdString("*/MatrixInside.NothingLostNothingFalse/" + nameOf({GetParam(), 0})));
    return;
  }
  runCase(GetParam());
}

// The inner half of the full-disk cases.
class MatrixInside : public ::testing::TestWithParam<Case> {};
TEST_P(MatrixInside, NothingLostNothingFalse) {
  if (testsupport::smallTmpfs().isEmpty()) GTEST_SKIP() << "runs inside the private namespace only";
  runCase(GetParam());
}

const Case kCases[] = {
    {"backup", Fault::Kill},      {"backup", Fault::FullDisk},   {"restore", Fault::Kill},
    {"restore", Fault::FullDisk}, {"change", Fault::Kill},       {"change", Fault::FullDisk},
    {"change", Fault::PeerCut},   {"handin", Fault::Kill},       {"handin", Fault::FullDisk},
    {"handin", Fault::PeerCut},   {"regenerate", Fault::Kill},   {"regenerate", Fault::FullDisk},
    {"rejudge", Fault::Kill},     {"rejudge", Fault::FullDisk},  {"material", Fault::Kill},
    {"material", Fault::FullDisk}, {"report", Fault::Kill},      {"report", Fault::FullDisk},
    {"report", Fault::PeerCut},   {"update", Fault::Kill},       {"update", Fault::FullDisk},
    {"update", Fault::PeerCut},   {"handinShare", Fault::Kill},  {"handinShare", Fault::PeerCut},
    {"handinFtp", Fault::Kill},   {"handinFtp", Fault::PeerCut},
};
INSTANTIATE_TEST_SUITE_P(Operations, Matrix, ::testing::ValuesIn(kCases), nameOf);

std::vector<Case> diskCases() {
  std::vector<Case> out;
  for (const Case& c : kCases)
    if (c.fault == Fault::FullDisk) out.push_back(c);
  return out;
}
INSTANTIATE_TEST_SUITE_P(Operations, MatrixInside, ::testing::ValuesIn(diskCases()), nameOf);

}  // namespace
}  // namespace crashtest
