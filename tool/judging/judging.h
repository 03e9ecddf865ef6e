#pragma once
// Judging one candidate: the item layout's three passes (first judging, review, acceptance)
// with the judge report, the answer-file check, and the platform layout's template judging.
#include <QString>

namespace judging {

// The item layout: judges the candidate's newest exam in the database at dbPath ("" = the live
// database), runs the review pass and, when needed, the acceptance pass, and writes the judge
// report. True when the first pass ran without a failure; after False the failure message has
// been shown.
bool JudgeCandidate(const QString& stuNo, const QString& dbPath);

// One review (pass 2) or acceptance (pass 3) pass. A failure before the first or after the last
// question throws; a failure while a question is judged shows its message and ends the program.
void RejudgeCandidatePass(const QString& stuNo, const QString& exmNo, const QString& testId, int pass,
                          const QString& dbPath);

// Logs the candidate's answers and scores before (stage 1) or after (any other stage) a pass.
void LogJudgeSnapshot(int pass, int stage, const QString& stuNo, const QString& exmNo, const QString& testId,
                      const QString& dbPath);

// "yes" when every operation question of the exam has its answer in the answer folder, else the
// first problem's text. Reads the item layout's live database. Errors reach the caller.
QString CheckOperationAnswers(const QString& stuNo, const QString& exmNo);

// The platform layout: one pass with the exam template's points. True when it ran without error.
bool JudgeCandidateByTemplate(const QString& stuNo);

}  // namespace judging
