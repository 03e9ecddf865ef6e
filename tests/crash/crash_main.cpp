// The main of the fault matrix: the tests, or, started again by them, one operation's child.
#include "tests/crash/crash_child.h"
#include "tests/support/own_processes.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (crashtest::isChild()) return crashtest::childMain(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testsupport::seeOnlyOwnChildren();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
