#pragma once
// The engine under the connections: how a handle is set up and closed, the statements it keeps
// prepared, the one place a statement steps, the schema as the file holds it, and the engine's
// errors as the system's numbers and descriptions.
// `fail` and `failFromEngine` raise platform::RunError (never with a connection text or a
// password); the readers of the schema answer nullopt when the engine cannot read it.
#include "platform/db/database.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>

namespace platform::db {

[[noreturn]] void fail(int32_t number, const QString& description);
// The error of the engine's last call, as the system's number and a description.
[[noreturn]] void failFromEngine(sqlite3* db, int rc, const QString& path);

// How every handle of ours runs, set once when the engine opens the file.
void configure(sqlite3* db);
// Closes a handle with the statements it keeps.
void closeHandle(sqlite3* db);
bool anyStatementRunning(sqlite3* db);

// A statement of the handle's kept ones, reset and without values when it is given back.
struct Statement {
  sqlite3_stmt* s = nullptr;
  bool kept = false;
  ~Statement() {
    if (!kept) {
      sqlite3_finalize(s);
      return;
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Prepares sql (one statement, UTF-8) on db, or takes the idle one kept for the same text.
// `tail`: where the engine stopped reading sql (nullptr for a kept statement).
int prepareKept(sqlite3* db, const QByteArray& sql, Statement& st, const char** tail = nullptr);

Value columnValue(sqlite3_stmt* s, int i);
QString quotedName(const QString& name);

// The schema as the file holds it; nullopt when it cannot be read.
std::optional<QByteArray> schemaOf(sqlite3* db);
std::optional<int64_t> schemaVersionOf(sqlite3* db);
// A statement that adds, changes or removes rows, or ends a transaction, and so leaves the schema
// as it is (by its first word).
bool onlyChangesRows(const char* sql);

}  // namespace platform::db
