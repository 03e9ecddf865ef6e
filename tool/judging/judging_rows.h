#pragma once
// What the judging passes share: the candidate's rows, the rules applied to one row, writing a
// score, the component's part of a question, rescaling to exam points.
#include "platform/db/database.h"
#include "tool/judgecommon/judge_markers.h"
#include "tool/judging/judge_component.h"

#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace judging::rows {

struct Row {
  QString qstNo;
  std::optional<QString> answer;  // rst_asw
  std::optional<QString> key;     // qst_asw
  QString rstKey;
  int type = 0;
  platform::db::Value qstPnt;
  platform::db::Value examPnt;  // exm_pnt
  int itemNum = 0;
};

// The candidate's rows of the exam joined with their questions, in the database's order.
std::vector<Row> Read(platform::db::Connection& db, const QString& stuNo, const QString& exmNo);

// multipleType of the exam's version (the first row); throws when the exam has none.
int ReadMode(platform::db::Connection& db, const QString& exmNo);

// Key and answer equal in upper case; a missing value is never equal.
bool Correct(const Row& row);

// Types the tool scores itself; every other type goes to the judge component.
bool ScoredByTool(int type);

// The tool's score of a row of type 1, 3, 5 or 6 for the given full points.
float ToolScore(const Row& row, float points, int mode);

// A single-precision number as the column stores it (seven significant digits).
double Stored(float value);

// rst_pnt = score, rst_judged = -1 for the row.
void WriteScore(platform::db::Connection& db, const QString& exmNo, const QString& stuNo, const QString& qstNo,
                float score);

// One question's score and log row in one transaction: the pair costs one sync, and a crash
// loses both or neither. Each write stays a step of its own; a failed commit takes both back and
// becomes the current error, unless a failure is current already. A begin that fails leaves the
// writes to run one by one.
class QuestionWrites {
public:
  explicit QuestionWrites(platform::db::Connection& db);
  QuestionWrites(const QuestionWrites&) = delete;
  QuestionWrites& operator=(const QuestionWrites&) = delete;
  ~QuestionWrites();
  void commit();

private:
  void rollback();
  platform::db::Connection& db_;
  bool open_ = false;
};

// A value as a Single (throws 94 for a missing value, 13 for text that is no number).
float SingleOf(const platform::db::Value& v);

// The system's text of a number.
QString ScoreText(float score);

// Rounds to two decimals, halves to even, as the database engine of the original does.
double RoundHalfEven2(double value);

// rst_pnt = rst_pnt * exm_pnt / qst_pnt rounded, rst_judged = 1, for the candidate's rows of
// the exam whose question has points; onlyTheseQuestions limits it to those question numbers.
void Rescale(platform::db::Connection& db, const QString& stuNo, const QString& exmNo, bool componentTypesOnly,
             const QSet<QString>* onlyTheseQuestions);

// exam.jdg_date = today ("yyyy/MM/dd").
void WriteJudgingDate(platform::db::Connection& db, const QString& exmNo);

namespace markers = judging::markers;

// The component's part of one question of a judging pass: create it with the handshake, hand
// over the SQL Server settings for type 41, JudgeQst, read its results. Each step runs with
// errors caught into the current error.
struct ComponentOutcome {
  QString text;                           // GetResultStr
  QString points;                         // GetResultPoint as text
  bool judged = false;                    // JudgeQst ran without error
  std::unique_ptr<JudgeObject> instance;  // released by the caller after the question's log row
};
ComponentOutcome JudgeByComponent(const Row& row, const QString& connection, const QString& stuNo,
                                  const QString& exmNo);

}  // namespace judging::rows
