#pragma once
// Table definitions written for Jet, turned into SQLite's. Only "create table" and
// "alter table ... add [column]" are changed; every other statement passes unchanged.
#include <QString>

namespace platform::db::ddl {

struct Translation {
  QString sql;                // the statement to run
  bool addsColumn = false;    // an "alter table ... add column"
  QString table;              // its table
  QString column;             // and column (unquoted)
  bool clearOldRows = false;  // the added column has a default: old rows must hold NULL
};

// Throws RunError (BadCommand) for Jet forms the layer does not provide.
Translation translate(const QString& sql);

// The name of the length check of a column, and its reading back from an engine message
// ("CHECK constraint failed: <name>"): true with the column and its limit.
QString lengthCheckName(const QString& column, int limit);
bool parseLengthCheck(const QString& message, QString* column, int* limit);

}  // namespace platform::db::ddl
