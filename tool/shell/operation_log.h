#pragma once
// The operation log of the item layout: table `log` of a candidate database, its upkeep, and
// the writer of one row; and the field-name test on a recordset.
#include "platform/db/database.h"

#include <QString>

namespace modAddTableOrFields {

// Makes sure table `log` of the database has its nine columns. A database that cannot be
// opened throws RunError to the caller; every later failure is ignored (and may stay the
// current error).
void EnsureLogTable(const QString& connectionText);

}  // namespace modAddTableOrFields

namespace Module1 {

// Appends one row to `log` of the candidate database at dbPath ("" = the item layout's live
// database); `log_err` is the description of the current error, which stays as it is. Failures
// (database, missing table, a value too long for its column) throw RunError; no row is written.
void WriteLog(const QString& stuNo, const QString& comment, const QString& qstNo, const QString& rstAsw,
              const QString& exmNo, const QString& testId, const QString& dbPath);
// The same row through an open connection (inside its transaction, when it runs one).
void WriteLog(platform::db::Connection& db, const QString& stuNo, const QString& comment, const QString& qstNo,
              const QString& rstAsw, const QString& exmNo, const QString& testId);

// True when the recordset has a field of that name (compared in upper case).
bool RecordsetHasField(const QString& fieldName, const platform::db::Recordset& rs);

}  // namespace Module1
