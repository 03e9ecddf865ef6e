#pragma once
// One candidate's rows carried from one candidate database to another: the live database into
// a move archive's copy, and the archive's copy back into a live database. Both directions use
// the same keys, so a row written twice ends as one row.
#include "platform/db/database.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

namespace backup {

enum class RowTable {
  Result,    // keyed by stu_no and qst_no of the row
  StuExm,    // keyed by the candidate number: every row lands in the first one
  Student0,  // as StuExm
  Log,       // every row is added
};

// Called before each `result` row is written, with the source rows and the row's index.
using ResultRowHook = std::function<void(const platform::db::Recordset& rows, int row)>;

// Copies the candidate's rows of each table in turn. Every statement is one step: a failure
// goes into the current error and the copy goes on (a table whose rows cannot be read is
// skipped). Columns that either side lacks are left out. Returns the tables of which a row
// could not be read or written.
std::vector<RowTable> CopyCandidateRows(platform::db::Connection& from, platform::db::Connection& to, const QString& stuNo,
                       std::initializer_list<RowTable> tables, const ResultRowHook& beforeResultRow = {});

}  // namespace backup
