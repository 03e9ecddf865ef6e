#pragma once
// The system's own number-to-text conversion: a single-precision value with at most 7
// significant digits, a double with at most 15, shortest form, '.' as decimal point, no leading
// zero before the point (".5", "-.5"), exponent form "1.5E+07" for large and tiny values.
// Stored codes and reports are built from these texts, so they must never change.
#include <QString>

#include <cstdint>

namespace platform {

QString singleText(float value);
QString doubleText(double value);

// The system's conversions of a number: to a 16-bit whole number rounded half to even
// (RunError 6 "Overflow" outside the range, NaN included); a text read as a number (RunError 13
// "Type mismatch" when it is none); rounding to digits decimals with halves to even.
int16_t integer16Of(double value);
double numberOfText(const QString& text);
double roundHalfEven(double value, int digits);

}  // namespace platform
