#pragma once
// What the main window shows that comes from the databases and the web server: the candidate
// examining on the workstation, the newest open attempt, the local score table and the score
// display question. Plain functions; the window writes their results into its controls.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace shell {

// stu_no of the first `result` row (ascending id) not judged or not uploaded, in the live
// candidate database of the layout. "" when there is none or the database cannot be read.
QString FindExaminingCandidate();

// stu_no of the newest `stu_exm` row (descending id) whose exm_endtime is null; with
// onlyType2, only rows of exm_type 2. nullopt when there is none or the database cannot be
// read; a null stu_no gives "".
std::optional<QString> NewestOpenAttempt(bool onlyType2);

// One row of the local score table; a missing value is a null cell.
struct ScoreRow {
  QString stu_no;
  QString stu_name;
  std::optional<QString> exm_starttime;
  std::optional<QString> exm_endtime;
  std::optional<QString> exm_point;
};

// Builds the item layout's score table: one row per candidate attempt, the score text resolved
// with the server's score display setting (one request per numeric score). An unreadable
// database gives no rows.
std::vector<ScoreRow> BuildScoreTable();

// The server's showScore for a test id; 0 on any failure. Leaves the current error clear.
int16_t GetExamShowScore(const QString& testId);

// A shown score scaled to the exam's points: unscaled (as given) when the point type is null,
// empty, "100", not a number or beyond 16 bits; a null or unusable pointLen means 0 decimals.
QString GridScoreText(double score, const QString& unscaled, const std::optional<QString>& pointType,
                      const std::optional<QString>& pointLen);

}  // namespace shell
