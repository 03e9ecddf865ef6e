/*
 * Pins the text of floats and doubles: no zero before the point, and seven significant digits for
 * a float or fifteen for a double before an exponent appears.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(NumberText, SingleForms) {
  struct Case {
    float v;
    const char* text;
  };
  // 1234567 still fits in seven digits; 12345678 does not and is rounded to 1.234568E+07.
  const Case cases[] = {
      {0.f, "0"},          {85.f, "85"},           {85.5f, "85.5"},
      {85.1f, "85.1"},     {1.f / 3, ".3333333"},  {0.5f, ".5"},
      {-0.5f, "-.5"},      {100.f, "100"},         {0.25f, ".25"},
      {33.3f, "33.3"},     {1234567.f, "1234567"}, {12345678.f, "1.234568E+07"},
      {-12.75f, "-12.75"},
  };
  for (const auto& c : cases) EXPECT_EQ(singleText(c.v), QString::fromUtf8(c.text)) << c.v;
}

TEST(NumberText, DoubleForms) {
  struct Case {
    double v;
    const char* text;
  };
  // Widening 85.1f keeps the float's rounding error, which fifteen digits reveal.
  const Case cases[] = {
      {static_cast<double>(85.1f), "85.0999984741211"},
      {85.5, "85.5"},
      {0.5, ".5"},
      {-0.5, "-.5"},
      {1.0 / 3, ".333333333333333"},
      {1e15, "1E+15"},
      {123456789012345.0, "123456789012345"},
  };
  for (const auto& c : cases) EXPECT_EQ(doubleText(c.v), QString::fromUtf8(c.text)) << c.v;
}
