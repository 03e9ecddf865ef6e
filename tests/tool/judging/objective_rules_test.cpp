#include "tool/judging/objective_rules.h"

#include <gtest/gtest.h>

namespace {

struct ChoiceCase {
  const char* answer;
  const char* key;
  float points;
  int itemCount;
  int mode;
  double expected;
};

TEST(ObjectiveRules, MultipleChoice) {
  const ChoiceCase cases[] = {
      {"abd", "ABD", 6, 4, 0, 6},                                  // case does not count
      {"DBA", "ABD", 6, 4, 0, 6},                                  // order does not count
      {"AAA", "ABD", 6, 4, 3, 6},                                  // repeated key letters, full length
      {"AD", "ABD", 6, 0, 0, 3},                                   // n = 4 when the item count is 0
      {"AD", "ABD", 6, -2, 0, 3},                                  // ... or negative
      {"AD", "ABD", 6, 5, 0, 2.4},                                 // n from the item count
      {"AD", "ABD", 6, 4, 1, 4},                                   // k / key length
      {"AD", "ABD", 6, 4, 2, 3},                                   // half
      {"AD", "ABD", 6, 4, 3, 0},     {"AD", "ABD", 6, 4, 7, 0},    // unknown modes give nothing
      {"AC", "ABD", 6, 4, 0, 0},                                   // a letter outside the key
      {"AC", "ABD", 6, 4, 2, 0},     {"ABDC", "ABD", 6, 4, 0, 0},  // longer than the key
      {"", "ABD", 6, 4, 2, 0},                                     // empty answer
      {"", "", 6, 4, 0, 6},                                        // equal texts
      {"a", "ab", 1, 3, 0, 1.0 / 3},                               // fractions stay unrounded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answer << " / " << c.key << " mode " << c.mode << " n " << c.itemCount);
    EXPECT_FLOAT_EQ(static_cast<float>(judging::ScoreMultipleChoice(c.answer, c.key, c.points, c.itemCount, c.mode)),
                    static_cast<float>(c.expected));
  }
}

struct FillCase {
  const char* answer;
  const char* key;
  float points;
  float expected;
};

TEST(ObjectiveRules, FillBlanks) {
  const FillCase cases[] = {
      {"a//c", "a//b||c", 10, 10},
      {"a // b", "a//b||c", 10, 10},   // spaces removed
      {"a", "a//b||c", 10, 5},         // missing parts are empty
      {"a//b//x", "a//b||c", 10, 10},  // parts beyond the key are ignored
      {"A//b", "a//b||c", 10, 5},      // case counts
      {"a||b", "a||b||c", 4, 4},       // a run of adjacent alternatives
      {"", "a||b||c", 4, 0},
      {"anything", "", 10, 0},  // no blanks
      {"", "", 10, 0},
      {"//b", "//b", 10, 10},  // an empty first blank matched by an empty part
      {"x//b", "//b", 10, 5},
      {"1//2//3", "1//2//4", 3, 2},
      {"b", "a||b", 7, 7},
      {"ab", "a||b", 7, 0},  // not a whole alternative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.answer << " / " << c.key);
    EXPECT_FLOAT_EQ(judging::ScoreFillBlanks(c.answer, c.key, c.points), c.expected);
  }
}

}  // namespace
