/*
 * Raises SQLite's failures as the system's own errors, and keeps prepared statements on each
 * handle for reuse. A handle goes through configure first, since the error mapping relies on the
 * extended codes set there. prepareKept then lends statements out through Statement, whose
 * destructor resets or finalizes them, and closeHandle finalizes whatever the handle still holds.
 * The schema readers borrow their statements the same way, and the handle cache compares their
 * results to decide whether a handle still fits its file.
 */
#include "platform/db/engine.h"

#include "platform/current_error.h"
#include "platform/db/jet_ddl.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstring>

namespace platform::db {
namespace {

const QString kSource = QStringLiteral("数据库");
constexpr int kBusyMilliseconds = 5000;
// Counts the calls that really reach the engine's parser; a statement found again on its handle
// adds nothing.
std::atomic<uint64_t> g_prepares{0};

}  // namespace

[[noreturn]] void fail(int32_t number, const QString& description) { platform::raise(number, description, kSource); }

[[noreturn]] void failFromEngine(sqlite3* db, int rc, const QString& path) {
  // Copied before anything else, because the next call on the handle can replace the engine's
  // message.
  const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
  const QString file = QFileInfo(path).fileName();
  // The trimmed text behind prefix, or an empty string when the message lacks it: "no such table:
  // Orders" gives "Orders".
  auto after = [&](const char* prefix) -> QString {
    const int at = msg.indexOf(QLatin1String(prefix));
    return at < 0 ? QString() : msg.mid(at + static_cast<int>(strlen(prefix))).trimmed();
  };
  // The low byte is the primary code: SQLITE_CONSTRAINT_PRIMARYKEY, 1555, gives 19,
  // SQLITE_CONSTRAINT. No case needs a break, since fail does not return.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: {
      QString column;
      int limit = 0;
      // Comes before the general constraint text, so that a length check made by jet_ddl is
      // reported with its field and limit rather than its internal name.
      if (ddl::parseLengthCheck(msg, &column, &limit))
        fail(errnum::TooLong, QStringLiteral("字段“%1”的值太长，最多只能有 %2 个字符。").arg(column).arg(limit));
      if (msg.startsWith(QLatin1String("NOT NULL")))
        fail(errnum::Failed, QStringLiteral("字段“%1”不能为空。").arg(after("failed:")));
      // This compares the whole rc, not the masked one, so it matches only on a handle with
      // extended result codes on.
      if (msg.startsWith(QLatin1String("UNIQUE")) || (rc == SQLITE_CONSTRAINT_PRIMARYKEY))
        fail(errnum::Failed, QStringLiteral("主键或唯一索引中出现了重复的值，更改未能完成。"));
      fail(errnum::Failed, QStringLiteral("更改违反了数据库的约束：%1").arg(msg));
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED: fail(errnum::Failed, QStringLiteral("数据库“%1”正被其他程序使用，操作未能完成。").arg(file));
    case SQLITE_READONLY: fail(errnum::Failed, QStringLiteral("数据库“%1”是只读的，不能更新。").arg(file));
    case SQLITE_FULL: fail(errnum::Failed, QStringLiteral("磁盘已满，不能写入数据库“%1”。").arg(file));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      fail(errnum::Failed, QStringLiteral("“%1”不是可以识别的数据库文件，或者文件已损坏。").arg(path));
    case SQLITE_CANTOPEN: fail(errnum::Failed, QStringLiteral("不能打开数据库文件“%1”。").arg(path));
    case SQLITE_IOERR: fail(errnum::Failed, QStringLiteral("读写数据库文件“%1”时出错。").arg(path));
    case SQLITE_ERROR: {
      if (msg.startsWith(QLatin1String("no such table:")))
        fail(errnum::NoTable, QStringLiteral("找不到输入表或查询“%1”。").arg(after("no such table:")));
      if (msg.startsWith(QLatin1String("no such column:")))
        fail(errnum::NoValue, QStringLiteral("找不到字段“%1”。").arg(after("no such column:")));
      static const QRegularExpression exists(QStringLiteral("^table (.+) already exists$"));
      if (auto m = exists.match(msg); m.hasMatch())
        fail(errnum::BadCommand, QStringLiteral("表“%1”已存在。").arg(m.captured(1).remove('"')));
      if (msg.startsWith(QLatin1String("duplicate column name:")))
        fail(errnum::BadCommand, QStringLiteral("字段“%1”已存在。").arg(after("duplicate column name:")));
      fail(errnum::BadCommand, QStringLiteral("SQL 语句有误：%1").arg(msg));
    }
    default: fail(errnum::Failed, QStringLiteral("数据库操作失败：%1").arg(msg));
  }
}

// Statements stay prepared on their handle, which serves the next opens of the file too: what a
// feature runs per row or per open is parsed once.
constexpr int kKeptStatements = 32;

// Looks for an idle statement with exactly this text, byte for byte, and parses only when there is
// none. The result is the engine's code; on failure st.s stays null, which Statement can finalize
// harmlessly.
int prepareKept(sqlite3* db, const QByteArray& sql, Statement& st, const char** tail) {
  int count = 0;
  sqlite3_stmt* oldestIdle = nullptr;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    // A statement still in the middle of its rows can be neither shared nor evicted, and does not
    // count towards the limit.
    if (sqlite3_stmt_busy(s)) continue;
    if (qstrcmp(sqlite3_sql(s), sql.constData()) == 0) {
      st.s = s;
      st.kept = true;
      if (tail) *tail = nullptr;
      return SQLITE_OK;
    }
    ++count;
    oldestIdle = s;  // the handle lists its newest statement first
  }
  // With 32 idle statements the oldest goes, so the new one makes 32 again.
  if (count >= kKeptStatements) sqlite3_finalize(oldestIdle);
  ++g_prepares;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st.s, &rest);
  // Points into the caller's sql, so it is good only as long as those bytes are.
  if (tail) *tail = rest;
  // Only a statement that is the whole text can be found again by it.
  st.kept = rc == SQLITE_OK && st.s && rest && !*rest;
  return rc;
}

// No Statement on this handle may outlive the call: its destructor would touch a statement
// finalized here.
void closeHandle(sqlite3* db) {
  if (!db) return;
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  // With a statement left unfinalized, sqlite3_close_v2 would only postpone the close.
  sqlite3_close_v2(db);
}

bool anyStatementRunning(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

Value columnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return Value(static_cast<int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(s, i));
    case SQLITE_TEXT:
      return Value(
          QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i)));
    case SQLITE_BLOB: {
      // The engine returns a null pointer for a blob of no bytes; it becomes an empty blob, not a
      // Null.
      const void* p = sqlite3_column_blob(s, i);
      return Value::blob(QByteArray(static_cast<const char*>(p), p ? sqlite3_column_bytes(s, i) : 0));
    }
    default: return Value();
  }
}

QString quotedName(const QString& name) { return '"' + QString(name).replace('"', "\"\"") + '"'; }

// Rows come in rowid order with separators after each field and row, so equal schemas give equal
// bytes. An empty schema gives an empty array, distinct from nullopt.
std::optional<QByteArray> schemaOf(sqlite3* db) {
  Statement st;
  if (prepareKept(db, QByteArrayLiteral("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY rowid"),
                  st) != SQLITE_OK)
    return std::nullopt;
  QByteArray out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i) {
      // The sql column is Null for the indexes SQLite makes itself; it counts as empty text.
      out += reinterpret_cast<const char*>(sqlite3_column_text(st.s, i) ? sqlite3_column_text(st.s, i)
                                                                        : reinterpret_cast<const unsigned char*>(""));
      out += '\x1f';
    }
    out += '\x1e';
  }
  // A read that broke off must not pass for a shorter schema.
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

std::optional<int64_t> schemaVersionOf(sqlite3* db) {
  Statement st;
  if (prepareKept(db, QByteArrayLiteral("PRAGMA schema_version"), st) != SQLITE_OK) return std::nullopt;
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(st.s, 0);
}

// False is the cautious answer: null, a leading comment or a WITH clause gives it, and the handle
// cache then reads the schema version again.
bool onlyChangesRows(const char* sql) {
  static const char* const words[] = {"insert", "update", "delete",   "replace",   "begin",
                                      "commit", "end",    "rollback", "savepoint", "release"};
  const char* p = sql ? sql : "";
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  for (const char* w : words) {
    const size_t n = strlen(w);
    // The word must end here, so "begin;" matches and "beginning" does not.
    if (qstrnicmp(p, w, n) == 0 && !isalnum(static_cast<unsigned char>(p[n])) && p[n] != '_') return true;
  }
  return false;
}

void configure(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  // The engine retries a locked file for up to five seconds before SQLITE_BUSY comes back.
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  // The journal's removal is the commit; syncing its folder after it keeps a committed row
  // through a power cut.
  sqlite3_exec(db, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
}

uint64_t statementPrepareCount() { return g_prepares.load(); }

}  // namespace platform::db
