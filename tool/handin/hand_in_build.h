#pragma once
// What the regeneration and the second judging share when they write a new hand-in file: the
// candidate's newest exam row, the check of the operation answers and the work folder steps.
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace platform::db {
class Connection;
}

namespace handin {

struct ExamRow {
  QString stuNo;
  QString exmNo;
};

// The candidate's exam row with the highest id; nullopt when there is none.
std::optional<ExamRow> NewestExamRow(platform::db::Connection& db, const QString& stuNo);

// Why the names cannot name the answer copy and the file: "" when both are plain names.
QString ExamRowRefusal(const std::optional<ExamRow>& row, const QString& stuNo);

// The type names of the candidate's operation answers that were not judged properly, one per
// row, in the database's order.
QStringList UnjudgedOperationTypes(platform::db::Connection& db, const ExamRow& row);
// Shows the refusal for those names; true when there were any.
bool RefuseUnjudged(const QStringList& typeNames);

// Copies the file of an open database to `target` while no other connection can be writing it
// (a pending journal is rolled back first). 0 on success; on failure the current error says why.
int32_t CopyOpenDatabase(platform::db::Connection& db, const QString& target);

struct WorkFolderBuild {
  QString workFolder;  // emptied; receives <stu>_<exm>, question.mdb and the archive
  QString archiver;
  QString answerRoot;  // its content goes into <stu>_<exm>
  QString outFolder;   // receives the archive; made when missing
  ExamRow row;
};

// Empties the work folder, copies the answers and the database, packs them and copies the
// archive out. Returns the error text of the first failing step ("" when all ran); a writer
// that ends with an error fails the copy-out step. An error
// the archiver run raises leaves the function, unless `raised` is given: then it receives the
// error's description and the steps go on.
QString BuildInWorkFolder(const WorkFolderBuild& build, platform::db::Connection& db,
                          std::optional<QString>* raised = nullptr);

// An entry of the application folder, its existing components matched without regard to case.
QString AppEntry(const QString& relative);

// The description of an error a step raised.
QString RaisedText(const std::exception& e);

// The archive's name: <stu_no>-<exm_no>.dat
QString HandInFileNameOf(const ExamRow& row);

}  // namespace handin
