#pragma once
// The system's own number-to-text conversion: a single-precision value with at most 7
// significant digits, a double with at most 15, shortest form, '.' as decimal point, no leading
// zero before the point (".5", "-.5"), exponent form "1.5E+07" for large and tiny values.
// Stored codes and reports are built from these texts, so they must never change.
#include <QString>

namespace platform {

QString singleText(float value);
QString doubleText(double value);

}  // namespace platform
