/*
 * Checks the error record behind err() and the raisers with fixed numbers. step runs a callable
 * and returns true if it ends normally; otherwise it keeps the exception from going further, puts
 * it into the record and returns false. What is recorded stays until clear() or a later failure,
 * so the test clears the record before its first check.
 */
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
  // An exception that is not a RunError brings no number of its own, so it is recorded as
  // errnum::Generic with its what() text.
  EXPECT_FALSE(step([] { throw std::runtime_error("boom"); }));
  EXPECT_EQ(err().number(), errnum::Generic);
  EXPECT_EQ(err().description(), "boom");
  err().clear();
  EXPECT_FALSE(err().isSet());
  EXPECT_TRUE(err().description().isEmpty());
}

// The fixed texts go out in reports and boxes letter for letter.
TEST(CurrentError, NamedErrorsCarryTheirNumberAndText) {
  struct Case {
    void (*raiser)(const QString&);
    int32_t number;
    const char* text;
  };
  const Case cases[] = {
      {raiseInvalidProcedureCall, 5, "Invalid procedure call or argument"},
      {raiseOverflow, 6, "Overflow"},
      {raiseSubscriptOutOfRange, 9, "Subscript out of range"},
      {raiseDivisionByZero, 11, "Division by zero"},
      {raiseTypeMismatch, 13, "Type mismatch"},
      {raiseInvalidUseOfNull, 94, "Invalid use of Null"},
  };
  for (const Case& c : cases) {
    try {
      c.raiser(QStringLiteral("src"));
      ADD_FAILURE() << c.text << " did not throw";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), c.number) << c.text;
      EXPECT_EQ(e.description(), QString::fromLatin1(c.text));
      EXPECT_EQ(e.source(), "src") << c.text;
    }
  }
}
