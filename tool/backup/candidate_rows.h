#pragma once
// One candidate's rows carried from one candidate database to another: the live database into
// a move archive's copy, and the archive's copy back into a live database. Both directions use
// the same keys, so a row written twice ends as one row.
#include "common/db_schema.h"
#include "platform/db/database.h"

#include <QString>

#include <functional>

namespace backup {

// Called before each `result` row is written, with the source rows and the row's index. What it
// writes to the target goes into the same transaction as the rows.
using ResultRowHook = std::function<void(const platform::db::Recordset& rows, int row)>;

// Copies the candidate's rows of the layout's tables (result and stu_exm; in the item layout
// also student0 and log) in one transaction on `to`, so that a kill leaves all of them or none.
// Every statement is one step: its failure goes into the current error. Columns that either side
// lacks are left out, and a NULL in a Yes/No column (a database made before those became NOT
// NULL) is written as No; a log table that cannot be read is skipped. Without `skipped`, a log row
// that cannot be written is dropped and any other row that cannot be written ends the copy with
// nothing of it in `to`. With `skipped`, every row is written under a savepoint of its own: a row
// that `to` refuses is rolled back alone and named in `skipped` as "table(key)" (in the order met,
// each once), and the rest is committed; `skipped` is empty when nothing was committed. True when
// the transaction was committed and no row was left out.
bool CopyCandidateRows(platform::db::Connection& from, platform::db::Connection& to, common::schema::Layout layout,
                       const QString& stuNo, const ResultRowHook& beforeResultRow = {}, QStringList* skipped = nullptr);

// Deletes the candidate's rows of the tables in one transaction on `live`, so that a kill leaves
// all of them or none: a redo that finds only some would pack an archive without the rest. A
// failing statement goes into the current error and then none is deleted. True when committed.
bool DeleteCandidateRowsTogether(platform::db::Connection& live, const QStringList& tables, const QString& stuNo);

}  // namespace backup
