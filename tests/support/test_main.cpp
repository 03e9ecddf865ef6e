// The main of every test program: a QApplication on the offscreen platform, so that event
// loops, sockets, timers and widgets work without a display, and a PATH of the tests' own.
#include "tests/support/own_processes.h"
#include "tests/support/test_path.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testsupport::usePrivatePath();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testsupport::seeOnlyOwnChildren();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
