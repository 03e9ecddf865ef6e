#pragma once
// The tool's own rules for objective questions: partial credit for a multiple-choice answer
// that is not exactly the key, and fill-in-the-blank scoring. Pure computations.
#include <QString>

namespace judging {

// Points earned by a multiple-choice answer; the callers store them as a Single.
// mode: 0 points*k/n, 1 points*k/keyLength, 2 half the points, other values 0.
double ScoreMultipleChoice(const QString& answer, const QString& key, float points, int itemCount, int mode);

// Points earned by a fill-in answer: blanks separated by "//", alternatives by "||".
float ScoreFillBlanks(const QString& answer, const QString& key, float points);

}  // namespace judging
