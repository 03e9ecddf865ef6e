#include "platform/number_text.h"

#include "platform/current_error.h"

#include <cfenv>

#include <cmath>
#include <cstdio>
#include <string>

namespace platform {
namespace {

QString format(double value, int digits) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (value == 0) return QStringLiteral("0");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", digits - 1, value);
  // buf: [-]d.dddE[+-]xx ; decide on the plain or the exponent form from the exponent.
  std::string s(buf);
  auto epos = s.find('E');
  int exponent = std::stoi(s.substr(epos + 1));
  std::string mantissa = s.substr(0, epos);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digitsOnly;
  for (char c : mantissa)
    if (c != '.') digitsOnly += c;
  while (digitsOnly.size() > 1 && digitsOnly.back() == '0') digitsOnly.pop_back();

  std::string out;
  if (exponent >= digits || exponent < -digits) {
    out = digitsOnly.substr(0, 1);
    if (digitsOnly.size() > 1) out += "." + digitsOnly.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += e;
  } else if (exponent >= 0) {
    std::string whole = digitsOnly.substr(0, std::min<size_t>(digitsOnly.size(), exponent + 1));
    while (static_cast<int>(whole.size()) < exponent + 1) whole += '0';
    std::string frac =
        digitsOnly.size() > static_cast<size_t>(exponent + 1) ? digitsOnly.substr(exponent + 1) : std::string();
    out = whole;
    if (!frac.empty()) out += "." + frac;
  } else {
    out = "." + std::string(static_cast<size_t>(-exponent - 1), '0') + digitsOnly;
  }
  if (negative) out = "-" + out;
  return QString::fromStdString(out);
}

}  // namespace

QString singleText(float value) { return format(static_cast<double>(value), 7); }
QString doubleText(double value) { return format(value, 15); }

int16_t integer16Of(double value) {
  const double n = roundHalfEven(value, 0);
  // The range applies after rounding: 32767.4 passes, 32767.5 rounds to 32768 and fails. The
  // negated test also catches NaN, for which both comparisons are false.
  if (!(n >= -32768 && n <= 32767)) raiseOverflow();
  return static_cast<int16_t>(n);
}

double numberOfText(const QString& text) {
  bool ok = false;
  const double d = text.trimmed().toDouble(&ok);
  if (!ok || std::isnan(d)) raiseTypeMismatch();
  return d;
}

double roundHalfEven(double value, int digits) {
  // nearbyint follows the thread's rounding mode, so it is set here and restored afterwards. With
  // 0 digits, 2.5 gives 2 and 3.5 gives 4.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double scale = std::pow(10.0, digits);
  const double r = std::nearbyint(value * scale) / scale;
  std::fesetround(saved);
  return r;
}

}  // namespace platform
