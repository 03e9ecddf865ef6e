#include "tool/judging/objective_rules.h"

namespace judging {

double ScoreMultipleChoice(const QString& answer, const QString& key, float points, int itemCount, int mode) {
  const QString a = answer.toUpper();
  const QString k = key.toUpper();
  if (a == k) return points;
  if (a.isEmpty() || a.size() > k.size()) return 0;
  const int n = itemCount <= 0 ? 4 : itemCount;
  // Letters may repeat: "AAA" against "ABD" counts as the same length made of key letters.
  for (QChar c : a)
    if (!k.contains(c)) return 0;
  if (a.size() == k.size()) return points;
  const double chosen = a.size();
  switch (mode) {
    case 0: return points * chosen / n;
    case 1: return points * chosen / k.size();
    case 2: return points / 2.0;
    default: return 0;
  }
}

namespace {

// The text up to the first "//"; the rest moves past it (or becomes empty).
QString takePart(QString& rest) {
  const qsizetype at = rest.indexOf(QLatin1String("//"));
  QString part;
  if (at < 0) {
    part = rest;
    rest.clear();
  } else {
    part = rest.left(at);
    rest = rest.mid(at + 2);
  }
  part.remove(QLatin1Char(' '));
  return part;
}

}  // namespace

float ScoreFillBlanks(const QString& answer, const QString& key, float points) {
  QString keyRest = key;
  QString answerRest = answer;
  int blanks = 0;
  int correct = 0;
  while (!keyRest.isEmpty()) {
    const QString keyPart = takePart(keyRest);
    const QString answerPart = takePart(answerRest);
    ++blanks;
    const QString bar = QStringLiteral("||");
    if ((bar + keyPart + bar).contains(bar + answerPart + bar)) ++correct;
  }
  if (blanks <= 0) return 0;
  return points * static_cast<float>(correct) / static_cast<float>(blanks);
}

}  // namespace judging
