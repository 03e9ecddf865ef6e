#pragma once
// Tab 3's OK: hands in a candidate's exam from a hand-in file: unpack into tmp, upload to the
// hand-in server, post the result report, record the hand-in on this workstation.
#include "tool/handin/handin_state.h"

#include <QDateTime>
#include <QString>

namespace handin {

void HandInCandidateFile(WindowState& state, const QString& handInFilePath);

// Minutes between two times as whole minute boundaries crossed (seconds dropped first).
int64_t MinutesBetween(const QDateTime& from, const QDateTime& to);

// A time text of the candidate database ("yyyy/MM/dd HH:mm:ss" and the other forms the exam
// client writes); invalid when it is none.
QDateTime ParseDbTime(const QString& text);

}  // namespace handin
