#pragma once
// Tab 6: a hand-in file judged again. Its answers go back into the answer folder, the
// candidate is judged in the unpacked database, and a new hand-in file with the new scores is
// written to databak/twice.
#include <QString>

namespace handin {

// True while a candidate's exam is open on this workstation, or when the live database cannot
// tell: the second judging would empty that candidate's answer folder. Throws RunError when the
// settings cannot give the database password.
bool ExamRunningOnWorkstation();

// Unpacks the hand-in file into twice and puts its answers into the answer folder. True when
// both were done.
bool UnpackHandInFile(const QString& filePath);

// The whole second judging of the hand-in file at filePath (trimmed, not empty).
void BuildSecondJudgeFile(const QString& filePath);

}  // namespace handin
