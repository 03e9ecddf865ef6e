#include "tool/shell/main_window_data.h"

#include "platform/current_error.h"
#include "tool/shell/value_text.h"

#include <cmath>

namespace shell {
namespace {

// A number text as a 16-bit integer: nearest whole number, ties to even; nullopt when the text
// is not a number or does not fit.
std::optional<int16_t> toInt16(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  const double r = std::nearbyint(v);  // the default rounding mode rounds ties to even
  if (r < -32768.0 || r > 32767.0) return std::nullopt;
  return static_cast<int16_t>(r);
}

}  // namespace

QString ScaledScoreText(double score, int16_t showScore, const std::optional<QString>& pointType,
                        const std::optional<QString>& pointLen) {
  if (showScore == 0) return QStringLiteral("未公布");
  const QString scoreText = QString::number(score);
  if (!pointType || pointType->isEmpty() || *pointType == "100") return scoreText;
  const std::optional<int16_t> p = toInt16(*pointType);
  if (!p) return scoreText;  // not a number, or beyond 16 bits: unscaled
  int digits = 0;
  if (pointLen) {
    const std::optional<int16_t> d = toInt16(*pointLen);
    if (d && *d >= 0 && *d <= 15) digits = *d;
  }
  const double scaled = Module1::RoundHalfUp(Module1::RoundHalfUp(score, 0) * *p / 100.0, digits);
  return Module1::FormatScoreText(static_cast<float>(scaled));
}

QString FindExaminingCandidate() { return {}; }

std::optional<QString> NewestOpenAttempt(bool) { return std::nullopt; }

std::vector<ScoreRow> BuildScoreTable() { return {}; }

int16_t GetExamShowScore(const QString&) { return 0; }

}  // namespace shell
