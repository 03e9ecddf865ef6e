#include "platform/current_error.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace platform;

TEST(CurrentError, StepCatchesIntoTheRecordAndGoesOn) {
  err().clear();
  EXPECT_TRUE(step([] {}));
  EXPECT_FALSE(err().isSet());
  EXPECT_FALSE(step([] { raise(53, "File not found", "src"); }));
  EXPECT_EQ(err().number(), 53);
  EXPECT_EQ(err().description(), "File not found");
  EXPECT_EQ(err().source(), "src");
  // A later good step does not clear what an earlier one left.
  EXPECT_TRUE(step([] {}));
  EXPECT_EQ(err().number(), 53);
  EXPECT_FALSE(step([] { throw std::runtime_error("boom"); }));
  EXPECT_EQ(err().number(), errnum::Generic);
  EXPECT_EQ(err().description(), "boom");
  err().clear();
  EXPECT_FALSE(err().isSet());
  EXPECT_TRUE(err().description().isEmpty());
}
