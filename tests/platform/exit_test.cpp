#include "platform/exit.h"
#include "platform/current_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace platform;

TEST(EndProgram, TrappedEndPassesThroughStepsAndIsRecorded) {
  ProgramEndTrap outer;
  {
    ProgramEndTrap inner;
    bool after = false;
    // Nothing of the caller runs after the end, and "ignore errors" steps do not absorb it.
    EXPECT_THROW(step([&] {
                   endProgram(3);
                   after = true;
                 }),
                 ProgramEnded);
    EXPECT_FALSE(after);
    EXPECT_EQ(inner.count(), 1);
    EXPECT_EQ(inner.lastCode(), 3);
  }
  EXPECT_EQ(outer.count(), 0);  // the inner trap took it
  try {
    endProgram(4);
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.code, 4);
  }
  EXPECT_EQ(outer.lastCode(), 4);
}

TEST(EndProgram, EndsTheProcessWithItsCodeAndFlushesFiles) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath("out.txt"));
  EXPECT_EXIT(
      {
        FILE* f = std::fopen(path.constData(), "w");
        std::fputs("written before the end", f);  // still in the stream's buffer
        endProgram(7);
      },
      testing::ExitedWithCode(7), "");
  QFile f(QString::fromLocal8Bit(path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "written before the end");
}
