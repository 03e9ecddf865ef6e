#pragma once
// The engine handles this process keeps for the next open of a file, the watch on every handle
// while its connection is open, the writes of the process's own connections, and the state that
// the copies of this code in one process share. Nothing here raises: a handle that cannot be
// kept or checked is closed, and the next open opens the file afresh.
//
// Handles of closed connections are kept for the next open of the same file: opening the
// file and reading its whole schema again is most of what an open costs, and features open a
// connection per operation, the log writer one per row.
// - Only files on filesystems whose changes all show to a watch are kept (platform::changesAreSeen);
//   elsewhere every open opens afresh.
// - A handle is watched from its open: one that saw a change during its connection's life that
//   was not an own write (a watch event, or the file's stamp not the one it was opened on or
//   last wrote) is closed with its connection, never kept.
// - Another file under the path (replaced, moved, deleted) opens afresh.
// - The same file, untouched since the handle was left (no write, truncation or attribute change
//   seen by the watch on it, and size, modification and change time as they were) is used as it is.
// - The same file changed since, by anyone (another connection, the judge component, bytes copied
//   over it): the handle forgets every page it held, so all it reads comes from the file, and is
//   used only when the file's schema is exactly the one the handle knows; else it opens afresh.
// The password verifier is never kept: every open reads it from the file.
//
// The process's database state (`ProcessState`) is the cache's handles and watches, its own
// write sessions, and the (verifier, password) pairs that matched (password_verifier.h). A
// library built from this code and loaded into the program (the judge component) is offered the
// program's state with a text naming its layout: a version kept by hand, the build of this code
// (state_build.h, which changes with every change to the code of the state, so that a library
// left from an earlier build never adopts a state it does not understand), the compiler, Qt and
// the sizes of what it holds. It adopts the state only when the text is its own, so that it and
// the program know each other's handles and writes; a copy of another build keeps a state of its
// own, and its connections open their files afresh and check their passwords themselves.
#include "platform/db/database.h"
#include "platform/file_stamp.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>

namespace platform::db {

// The schema a handle knows, with the version the file gave it under.
struct KnownSchema {
  QByteArray text;
  int64_t version = -1;
};

// A kept handle given to a connection that opens.
struct TakenHandle {
  sqlite3* db = nullptr;  // nullptr: none, the file is to be opened afresh
  bool checked = false;   // the file had changed: pages dropped, schema found the same
  KnownSchema schema;
  uint64_t live = 0;  // the handle's watch while its connection is open
};

// A kept handle of the file at `path`, whose stamp the opener has just taken, watched from now
// on; none when there is no handle of that file as the engine can use it.
TakenHandle takeHandle(const QString& path, const FileStamp& now);
// Watches a handle the engine has just opened on the file that had the stamp `before`; returns
// its watch for parkHandle.
uint64_t watchHandle(sqlite3* db, const QString& path, const FileStamp& before);
// Keeps the handle of a closing connection for the next open, or closes it.
void parkHandle(sqlite3* db, uint64_t live, KnownSchema known, bool schemaMayChange);

// What one connection writes, told to the cache as the process's own writes: a session from the
// first statement that writes to the end of its transaction.
class OwnWrites {
public:
  // Before the first step of a statement.
  void starting(sqlite3* db, const QString& path, sqlite3_stmt* s);
  // After a statement, whatever its outcome: a write is over once no transaction is open.
  // `opened`: the file the handle is on.
  void finished(sqlite3* db, const QString& path, const FileStamp& opened);
  // Before the handle closes.
  static void detach(sqlite3* db);
  bool schemaMayChange() const { return schemaMayChange_; }

private:
  static int onCommit(void* self);
  static void onRollback(void* self);

  uint64_t session_ = 0;  // the write session this connection is in, 0 when none
  // What the session knows of the file as it began: the file's change counter, which every commit
  // that changes the file moves by one, and the connection's writes and transactions so far.
  struct Session {
    std::optional<uint32_t> counter;
    int pagesWritten = 0;
    int commits = 0;
    bool rolledBack = false;
    bool rowsOnly = true;  // only statements that change rows: a commit moves the counter once
  } state_;
  bool schemaMayChange_ = false;  // a statement ran that can change the schema
};

}  // namespace platform::db
