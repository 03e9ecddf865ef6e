#pragma once
// Small value and text helpers the features share.
#include <QString>

namespace Module1 {

QString GetNowText();                  // "yyyy/MM/dd HH:mm:ss", local time
QString FormatScoreText(float score);  // shortest text, "0" put before a leading "."
double RoundHalfUp(double value, int digits);
// Appends text + CR LF in GBK, creating the file; "" means readme.txt of the application
// folder. A file that cannot be written raises a RunError.
void AppendTextLine(const QString& text, const QString& file);

}  // namespace Module1
