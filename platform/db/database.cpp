#include "platform/db/database.h"

#include "platform/current_error.h"
#include "platform/db/jet_ddl.h"
#include "platform/db/password_verifier.h"
#include "platform/fault_point.h"
#include "platform/number_text.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::db {
namespace {

const QString kSource = QStringLiteral("数据库");
std::atomic<uint64_t> g_engineOpens{0};
std::atomic<uint64_t> g_checkedTakes{0};
constexpr int kBusyMilliseconds = 5000;

[[noreturn]] void fail(int32_t number, const QString& description) { platform::raise(number, description, kSource); }

// The error of the engine's last call, as the system's number and a description.
[[noreturn]] void failFromEngine(sqlite3* db, int rc, const QString& path) {
  const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
  const QString file = QFileInfo(path).fileName();
  auto after = [&](const char* prefix) -> QString {
    const int at = msg.indexOf(QLatin1String(prefix));
    return at < 0 ? QString() : msg.mid(at + static_cast<int>(strlen(prefix))).trimmed();
  };
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: {
      QString column;
      int limit = 0;
      if (ddl::parseLengthCheck(msg, &column, &limit))
        fail(errnum::TooLong, QStringLiteral("字段“%1”的值太长，最多只能有 %2 个字符。").arg(column).arg(limit));
      if (msg.startsWith(QLatin1String("NOT NULL")))
        fail(errnum::Failed, QStringLiteral("字段“%1”不能为空。").arg(after("failed:")));
      if (msg.startsWith(QLatin1String("UNIQUE")) || (rc == SQLITE_CONSTRAINT_PRIMARYKEY))
        fail(errnum::Failed, QStringLiteral("主键或唯一索引中出现了重复的值，更改未能完成。"));
      fail(errnum::Failed, QStringLiteral("更改违反了数据库的约束：%1").arg(msg));
    }
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      fail(errnum::Failed, QStringLiteral("数据库“%1”正被其他程序使用，操作未能完成。").arg(file));
    case SQLITE_READONLY:
      fail(errnum::Failed, QStringLiteral("数据库“%1”是只读的，不能更新。").arg(file));
    case SQLITE_FULL:
      fail(errnum::Failed, QStringLiteral("磁盘已满，不能写入数据库“%1”。").arg(file));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      fail(errnum::Failed, QStringLiteral("“%1”不是可以识别的数据库文件，或者文件已损坏。").arg(path));
    case SQLITE_CANTOPEN:
      fail(errnum::Failed, QStringLiteral("不能打开数据库文件“%1”。").arg(path));
    case SQLITE_IOERR:
      fail(errnum::Failed, QStringLiteral("读写数据库文件“%1”时出错。").arg(path));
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
    default:
      fail(errnum::Failed, QStringLiteral("数据库操作失败：%1").arg(msg));
  }
}

// The file as named, else the same name matched without regard to letter case.
QString locate(const QString& path) {
  const QString abs = QFileInfo(path).absoluteFilePath();
  if (QFileInfo::exists(abs)) return abs;
  if (auto found = platform::resolveNoCase(QStringLiteral("/"), abs.mid(1))) return *found;
  return abs;
}

std::atomic<uint64_t> g_prepares{0};
// Statements stay prepared on their handle, which serves the next opens of the file too: what a
// feature runs per row or per open is parsed once.
constexpr int kKeptStatements = 32;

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
int prepareKept(sqlite3* db, const QByteArray& sql, Statement& st, const char** tail = nullptr) {
  int count = 0;
  sqlite3_stmt* oldestIdle = nullptr;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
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
  if (count >= kKeptStatements) sqlite3_finalize(oldestIdle);
  ++g_prepares;
  const char* rest = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st.s, &rest);
  if (tail) *tail = rest;
  // Only a statement that is the whole text can be found again by it.
  st.kept = rc == SQLITE_OK && st.s && rest && !*rest;
  return rc;
}

// Closes a handle with the statements it keeps.
void closeHandle(sqlite3* db) {
  if (!db) return;
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  sqlite3_close_v2(db);
}

bool anyStatementRunning(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

Value columnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(s, i));
    case SQLITE_TEXT:
      return Value(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                     sqlite3_column_bytes(s, i)));
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, i);
      return Value::blob(QByteArray(static_cast<const char*>(p), p ? sqlite3_column_bytes(s, i) : 0));
    }
    default:
      return Value();
  }
}

QString quotedName(const QString& name) { return '"' + QString(name).replace('"', "\"\"") + '"'; }

// What tells one state of a file from another without reading it.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  bool sameFile(const Stamp& o) const { return dev == o.dev && ino == o.ino; }
  bool operator==(const Stamp& o) const {
    return sameFile(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<Stamp> stampOf(const QString& path, bool* regular = nullptr) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  if (regular) *regular = S_ISREG(st.st_mode);
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The schema as the file holds it; nullopt when it cannot be read.
std::optional<QByteArray> schemaOf(sqlite3* db) {
  Statement st;
  if (prepareKept(db, QByteArrayLiteral("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY rowid"),
                  st) != SQLITE_OK)
    return std::nullopt;
  QByteArray out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i) {
      out += reinterpret_cast<const char*>(sqlite3_column_text(st.s, i) ? sqlite3_column_text(st.s, i)
                                                                        : reinterpret_cast<const unsigned char*>(""));
      out += '\x1f';
    }
    out += '\x1e';
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return out;
}

std::optional<int64_t> schemaVersionOf(sqlite3* db) {
  Statement st;
  if (prepareKept(db, QByteArrayLiteral("PRAGMA schema_version"), st) != SQLITE_OK) return std::nullopt;
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(st.s, 0);
}

// A statement that adds, changes or removes rows, or ends a transaction, and so leaves the schema
// as it is (by its first word).
bool onlyChangesRows(const char* sql) {
  static const char* const words[] = {"insert", "update", "delete", "replace", "begin", "commit", "end", "rollback",
                                      "savepoint", "release"};
  const char* p = sql ? sql : "";
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  for (const char* w : words) {
    const size_t n = strlen(w);
    if (qstrnicmp(p, w, n) == 0 && !isalnum(static_cast<unsigned char>(p[n])) && p[n] != '_') return true;
  }
  return false;
}

// A statement that may write the password verifier.
bool mayChangeVerifier(const char* sql) {
  return !onlyChangesRows(sql) || QByteArray(sql ? sql : "").toLower().contains(verifier::kTable);
}

// The schema a handle knows, with the version the file gave it under, and the password verifier
// it read, while no one but this process's writes of other rows changed the file since.
struct KnownSchema {
  QByteArray text;
  int64_t version = -1;
  std::optional<std::optional<verifier::Record>> verifier;  // inner nullopt: the file has none
};

// Engine handles of closed connections, kept for the next open of the same file: opening the
// file and reading its whole schema again is most of what an open costs, and features open a
// connection per operation, the log writer one per row.
// - Another file under the path (replaced, moved, deleted) opens afresh.
// - The same file, untouched since the handle was left (no write, truncation or attribute change
//   seen by a watch on it, and size, modification and change time as they were) is used as it is.
// - The same file changed since, by anyone (another connection, the judge component, bytes copied
//   over it): the handle forgets every page it held, so all it reads comes from the file, and is
//   used only when the file's schema is exactly the one the handle knows; else it opens afresh.
class Parking {
public:
  struct Taken {
    sqlite3* db = nullptr;
    bool checked = false;  // the file had changed: pages dropped, schema found the same
    KnownSchema schema;
    uint64_t seen = 0;  // the changes seen outside own writes so far
  };

  static Parking& instance();
  Parking() : watches_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // A write of one of this process's connections, from its first change to its commit: a handle
  // left on the file as it was before is still on the file as it is after, since only the
  // engine wrote, and the engine sees every change of its own kind.
  // Another program's commit can land inside the session (the write waited for its lock): the
  // writer tells at the end whether the file holds more than its own commit (`othersCommitted`).
  // `rides`: false when the writer could not tell it; no waiting handle is then left as it was.
  uint64_t beginOwnWrite(const QString& path, bool rides) {
    std::lock_guard lock(mutex_);
    drain();
    const uint64_t session = ++sessions_;
    if (!rides) return session;
    auto waiting = [&](const Entry& e) { return e.path == path && !e.touched; };
    if (std::none_of(parked_.begin(), parked_.end(), waiting)) return session;
    const auto now = stampOf(path);
    if (now)
      for (Entry& e : parked_)
        if (waiting(e) && e.stamp == *now) e.ride = session;
    return session;
  }
  void endOwnWrite(const QString& path, const Stamp& file, uint64_t session, bool verifierMayChange,
                   const std::function<bool()>& othersCommitted) {
    bool rides = false;
    {
      std::lock_guard lock(mutex_);
      // The changes of the written file are the session's, those of other files are not.
      int ownWd = -1;
      for (const auto& [wd, stamp] : watched_)
        if (stamp.sameFile(file)) ownWd = wd;
      drain(ownWd);
      if (ownWd < 0) return;
      rides = std::any_of(parked_.begin(), parked_.end(), [&](const Entry& e) { return e.ride == session; });
      // The file is looked at only when a handle waits on it.
      const auto now = rides ? stampOf(path) : std::nullopt;
      for (Entry& e : parked_) {
        if (e.ride != session) continue;
        e.ride = 0;
        if (now && e.path == path && now->sameFile(e.stamp)) {
          e.touched = false;
          e.pending = session;  // not to be taken as untouched before the engine has told
          e.stamp = *now;
          if (verifierMayChange) e.schema.verifier.reset();
        }
      }
    }
    // Asked after the stamps were taken, so that a commit before them shows.
    const bool others = othersCommitted();
    if (!others && !rides) return;
    std::lock_guard lock(mutex_);
    drain();
    if (others) ++unexplained_;
    for (Entry& e : parked_) {
      if (e.pending != session) continue;
      e.pending = 0;
      if (others) e.touched = true;
    }
  }

  Taken take(const QString& path, const Stamp& now) {
    std::vector<sqlite3*> stale;
    std::optional<Entry> found;
    uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      drain();
      seen = unexplained_;
      for (size_t i = 0; i < parked_.size();) {
        if (parked_[i].path != path || (found && parked_[i].stamp.sameFile(now))) {
          ++i;
          continue;
        }
        // A handle taken again keeps its file's watch: what it writes is drained when it comes back.
        Entry e = remove(i, !parked_[i].stamp.sameFile(now));
        if (e.stamp.sameFile(now)) found = std::move(e);
        else stale.push_back(e.db);
      }
    }
    for (sqlite3* db : stale) closeHandle(db);
    if (!found) return {nullptr, false, {}, seen};
    if (!found->touched && !found->pending && found->stamp == now) return {found->db, false, std::move(found->schema), seen};
    ++g_checkedTakes;
    found->schema.verifier.reset();
    sqlite3_db_release_memory(found->db);
    const auto schema = schemaOf(found->db);
    if (!schema || *schema != found->schema.text) {
      closeHandle(found->db);
      return {nullptr, false, {}, seen};
    }
    return {found->db, true, std::move(found->schema), seen};
  }

  // Keeps the handle of a connection that closes, or closes it when it cannot wait: a
  // transaction or a statement still open, or the path no longer names the file it was opened on.
  // `seen`: the count of changes seen outside own writes when the handle was taken.
  void park(sqlite3* db, const QString& path, const Stamp& opened, KnownSchema known, bool schemaMayChange,
            bool verifierMayChange, uint64_t seen) {
    if (verifierMayChange) known.verifier.reset();
    const auto verifier = known.verifier;
    std::optional<KnownSchema> schema;
    if (sqlite3_get_autocommit(db) && !anyStatementRunning(db)) {
      // The schema text is read again only when its version moved; it is looked at only when a
      // statement of this connection could move it. A change by another connection meanwhile
      // leaves the text behind the file's: the next check finds them different and opens anew.
      const bool knownText = !known.text.isEmpty() && known.version >= 0;
      const auto version = knownText && !schemaMayChange ? std::optional<int64_t>(known.version) : schemaVersionOf(db);
      if (version && *version == known.version && knownText) schema = std::move(known);
      else if (auto text = version ? schemaOf(db) : std::nullopt)
        schema = KnownSchema{std::move(*text), *version, verifier};
    }
    sqlite3* evicted = nullptr;
    {
      std::lock_guard lock(mutex_);
      drain();  // what happened so far is not news to this handle
      // The verifier it read may be another one now, when someone else wrote meanwhile.
      if (schema && unexplained_ != seen) schema->verifier.reset();
      // The watch first, then the stamps: a change after them shows in one or the other.
      const int wd = watches_ < 0 ? -1
                                  : inotify_add_watch(watches_, QFile::encodeName(path).constData(),
                                                      IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
      const auto now = stampOf(path);
      if (wd >= 0 && now) watched_[wd] = *now;
      if (!schema || !now || !now->sameFile(opened)) {
        if (wd >= 0) unwatch(wd);
        evicted = db;
      } else {
        if (parked_.size() >= kMax) evicted = remove(0).db;
        parked_.push_back({db, path, *now, std::move(*schema), wd, wd < 0, 0, 0});
      }
    }
    closeHandle(evicted);
  }

private:
  static constexpr size_t kMax = 4;
  struct Entry {
    sqlite3* db;
    QString path;
    Stamp stamp;
    KnownSchema schema;
    int wd;        // its watch, -1 when none could be set
    bool touched;  // the watch saw a change since it was left (or there is no watch)
    uint64_t ride;     // the own write it was untouched before, 0 when none
    uint64_t pending;  // the own write it rode, while the engine is asked whether it was only that
  };

  // Marks the handles of the files the watches saw change.
  // `ownWd`: the watch whose changes are an own write session's, which has just ended.
  void drain(int ownWd = -1) {
    if (watches_ < 0) {
      ++unexplained_;  // nothing can be told
      return;
    }
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(watches_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ownWd < 0 || ev->wd != ownWd) ++unexplained_;
        for (Entry& e : parked_)
          if (e.wd == ev->wd || (ev->mask & IN_Q_OVERFLOW)) e.touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void unwatch(int wd) {
    for (const Entry& e : parked_)
      if (e.wd == wd) return;
    inotify_rm_watch(watches_, wd);
    watched_.erase(wd);
  }

  Entry remove(size_t i, bool dropWatch = true) {
    Entry e = std::move(parked_[i]);
    parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
    if (dropWatch && e.wd >= 0) unwatch(e.wd);
    return e;
  }

  const int watches_;
  std::mutex mutex_;
  std::vector<Entry> parked_;
  std::map<int, Stamp> watched_;  // the file of each watch
  uint64_t sessions_ = 0;
  uint64_t unexplained_ = 0;  // changes seen outside own write sessions
};

}  // namespace

// What the copies of this code in one process share: a library built from it and loaded into the
// program (the judge component) opens on the program's parked handles, its writes count as the
// process's own, and a password verified by one is known to the other.
struct ProcessState {
  Parking parking;
  verifier::KnownPairs* pairs = verifier::knownPairs();
};

namespace {

ProcessState*& currentState() {
  static ProcessState* state = new ProcessState;  // never destroyed: connections may close during exit
  return state;
}

Parking& Parking::instance() { return currentState()->parking; }

// How every handle of ours runs, set once when the engine opens the file.
void configure(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  // The journal's removal is the commit; syncing its folder after it keeps a committed row
  // through a power cut.
  sqlite3_exec(db, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
}

}  // namespace

void parseConnectionText(const QString& text, QString* path, QString* password) {
  static const QString ds = QStringLiteral("Data Source=");
  static const QString pw = QStringLiteral(";Jet OLEDB:Database Password=");
  static const QString tail = QStringLiteral(";admin");
  const int at = static_cast<int>(text.indexOf(ds, 0, Qt::CaseInsensitive));
  const int pwAt = static_cast<int>(text.lastIndexOf(pw, -1, Qt::CaseInsensitive));
  const int tailAt = static_cast<int>(text.size() - tail.size());
  if (at < 0 || pwAt < at + ds.size() || !text.endsWith(tail, Qt::CaseInsensitive) || tailAt < pwAt + pw.size())
    fail(errnum::Failed, QStringLiteral("数据库连接字符串的格式不正确。"));
  *path = text.mid(at + ds.size(), pwAt - at - ds.size());
  *password = text.mid(pwAt + pw.size(), tailAt - pwAt - pw.size());
}

// ---- Value ----

Value Value::blob(const QByteArray& bytes) {
  Value v;
  v.type_ = Type::Blob;
  v.blob_ = bytes;
  return v;
}

double Value::toDouble() const {
  switch (type_) {
    case Type::Integer: return static_cast<double>(int_);
    case Type::Real: return real_;
    case Type::Text: {
      bool ok = false;
      const double d = text_.trimmed().toDouble(&ok);
      return ok ? d : 0;
    }
    default: return 0;
  }
}

int64_t Value::toInt() const {
  if (type_ == Type::Integer) return int_;
  const double d = std::nearbyint(toDouble());  // the default rounding: half to even
  if (!(d > static_cast<double>(std::numeric_limits<int64_t>::min()) &&
        d < static_cast<double>(std::numeric_limits<int64_t>::max())))
    return 0;
  return static_cast<int64_t>(d);
}

QString Value::toText() const {
  switch (type_) {
    case Type::Integer: return QString::number(int_);
    case Type::Real: return platform::doubleText(real_);
    case Type::Text: return text_;
    case Type::Blob: return QString::fromUtf8(blob_);
    default: return {};
  }
}

QByteArray Value::toBlob() const {
  if (type_ == Type::Blob) return blob_;
  if (type_ == Type::Null) return {};
  return toText().toUtf8();
}

bool Value::operator==(const Value& o) const {
  const bool num = type_ == Type::Integer || type_ == Type::Real;
  const bool onum = o.type_ == Type::Integer || o.type_ == Type::Real;
  if (num && onum) return type_ == o.type_ ? (type_ == Type::Integer ? int_ == o.int_ : real_ == o.real_)
                                           : toDouble() == o.toDouble();
  if (type_ != o.type_) return false;
  if (type_ == Type::Text) return text_ == o.text_;
  if (type_ == Type::Blob) return blob_ == o.blob_;
  return true;  // both NULL
}

// ---- Recordset ----

int Recordset::fieldIndex(const QString& name) const { return index_.value(name.toLower(), -1); }

const std::vector<Value>& Recordset::row(int r) const {
  if (r < 0 || r >= rowCount()) fail(errnum::NoCurrentRecord, QStringLiteral("没有当前记录。"));
  return rows_[static_cast<size_t>(r)];
}

Value Recordset::value(int r, int field) const {
  const auto& values = row(r);
  if (field < 0 || field >= fieldCount())
    fail(errnum::NoSuchField, QStringLiteral("在集合中找不到第 %1 个字段。").arg(field));
  return values[static_cast<size_t>(field)];
}

Value Recordset::value(int r, const QString& field) const {
  const int i = fieldIndex(field);
  if (i < 0) fail(errnum::NoSuchField, QStringLiteral("在集合中找不到字段“%1”。").arg(field));
  return value(r, i);
}

// ---- Connection ----

struct Connection::Impl {
  sqlite3* db = nullptr;
  QString path;
  Stamp opened;           // the file the handle is on
  bool reusable = false;  // the engine opened the file and the handle is set up
  KnownSchema schema;     // as the handle was left last time
  uint64_t ownWrite = 0;  // the write session this connection is in, 0 when none
  // What the session knows of the file as it began: the file's change counter, which every commit
  // that changes the file moves by one, and the connection's writes and transactions so far.
  struct Session {
    std::optional<uint32_t> counter;
    int pagesWritten = 0;
    int commits = 0;
    bool rolledBack = false;
    bool rowsOnly = true;  // only statements that change rows: a commit moves the counter once
  } session;
  bool schemaMayChange = false;    // a statement ran that can change the schema
  bool verifierMayChange = false;  // or the password verifier
  uint64_t seen = 0;               // the parking's count of changes seen elsewhere, at the open
  ~Impl() {
    if (db) {
      sqlite3_commit_hook(db, nullptr, nullptr);
      sqlite3_rollback_hook(db, nullptr, nullptr);
    }
    // A write left open is rolled back by the close: it does not count as the process's own.
    if (reusable)
      Parking::instance().park(db, path, opened, std::move(schema), schemaMayChange, verifierMayChange, seen);
    else closeHandle(db);
  }

  // Before the first step of a statement.
  void starting(sqlite3_stmt* s) {
    if (!sqlite3_stmt_readonly(s) || onlyChangesRows(sqlite3_sql(s))) passFaultPoint(FaultStep::Statement);
    if (sqlite3_stmt_readonly(s)) return;
    const char* sql = sqlite3_sql(s);
    const bool rowsOnly = onlyChangesRows(sql);
    if (!rowsOnly) schemaMayChange = true;
    if (!verifierMayChange && mayChangeVerifier(sql)) verifierMayChange = true;
    if (!ownWrite) {
      // The counter before the stamps: a commit after it shows in the count.
      session = Session{};
      session.counter = changeCounter();
      session.pagesWritten = pagesWritten();
      sqlite3_commit_hook(db, &Impl::onCommit, this);
      sqlite3_rollback_hook(db, &Impl::onRollback, this);
      ownWrite = Parking::instance().beginOwnWrite(path, session.counter.has_value());
    }
    if (!rowsOnly) session.rowsOnly = false;
  }
  // Pages the connection wrote to its files so far: a transaction that wrote none left the file
  // and its counter as they were, even when it changed rows (to the values they had).
  int pagesWritten() const {
    int now = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &now, &highest, 0);
    return now;
  }
  static int onCommit(void* self) {
    ++static_cast<Impl*>(self)->session.commits;
    return 0;
  }
  static void onRollback(void* self) { static_cast<Impl*>(self)->session.rolledBack = true; }
  // Bytes 24-27 of the file as they are now, read past the engine's cache and locks.
  std::optional<uint32_t> changeCounter() const {
    sqlite3_file* f = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
      return std::nullopt;
    unsigned char b[4];
    if (f->pMethods->xRead(f, b, 4, 24) != SQLITE_OK) return std::nullopt;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  }
  // After a statement, whatever its outcome: a write is over once no transaction is open.
  void finished() {
    if (!ownWrite || !sqlite3_get_autocommit(db)) return;
    Parking::instance().endOwnWrite(path, opened, ownWrite, verifierMayChange, [this] {
      // Only the session's own commit may have moved the counter since it began.
      const auto now = changeCounter();
      if (!now || !session.counter || !session.rowsOnly) return true;
      const bool wrote = session.commits > 0 && !session.rolledBack && pagesWritten() > session.pagesWritten;
      return *now - *session.counter != (wrote ? 1u : 0u);
    });
    sqlite3_commit_hook(db, nullptr, nullptr);
    sqlite3_rollback_hook(db, nullptr, nullptr);
    ownWrite = 0;
  }
  struct Finishing {
    Impl& d;
    ~Finishing() { d.finished(); }
  };

  [[noreturn]] void engineError(int rc) const { failFromEngine(db, rc, path); }

  void prepare(Statement& st, const QString& sql, const Params& params) const {
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = prepareKept(db, text, st, &tail);
    if (rc != SQLITE_OK) engineError(rc);
    if (!st.s) fail(errnum::BadCommand, QStringLiteral("SQL 语句为空。"));
    for (const char* p = tail; p && *p; ++p)
      if (*p != ';' && !isspace(static_cast<unsigned char>(*p)))
        fail(errnum::BadCommand, QStringLiteral("一次只能执行一条 SQL 语句。"));
    const int wanted = sqlite3_bind_parameter_count(st.s);
    if (wanted != static_cast<int>(params.size()))
      fail(errnum::NoValue, QStringLiteral("参数个数不符：语句需要 %1 个参数，给出了 %2 个。").arg(wanted).arg(params.size()));
    for (int i = 0; i < wanted; ++i) {
      const Value& v = params[static_cast<size_t>(i)];
      int b = SQLITE_OK;
      switch (v.type()) {
        case Value::Type::Null: b = sqlite3_bind_null(st.s, i + 1); break;
        case Value::Type::Integer: b = sqlite3_bind_int64(st.s, i + 1, v.toInt()); break;
        case Value::Type::Real: b = sqlite3_bind_double(st.s, i + 1, v.toDouble()); break;
        case Value::Type::Text: {
          const QByteArray u = v.toText().toUtf8();
          b = sqlite3_bind_text64(st.s, i + 1, u.constData(), static_cast<sqlite3_uint64>(u.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        }
        case Value::Type::Blob: {
          const QByteArray bytes = v.toBlob();
          b = bytes.isEmpty() ? sqlite3_bind_zeroblob(st.s, i + 1, 0)
                              : sqlite3_bind_blob64(st.s, i + 1, bytes.constData(),
                                                    static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
          break;
        }
      }
      if (b != SQLITE_OK) engineError(b);
    }
  }

  // Runs a statement to its end; with rs, keeps its rows.
  void run(const QString& sql, const Params& params, Recordset* rs) {
    Finishing f{*this};  // after the statement is reset: an early stop ends its write first
    Statement st;
    prepare(st, sql, params);
    starting(st.s);
    int n = -1;
    for (;;) {
      const int rc = sqlite3_step(st.s);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) engineError(rc);
      if (n < 0) {
        // Only now: a kept statement that the engine prepared again for a changed schema (a column
        // added by another program) has its new columns after its first step.
        n = sqlite3_column_count(st.s);
        if (rs)
          for (int i = 0; i < n; ++i) {
            const QString name = QString::fromUtf8(sqlite3_column_name(st.s, i));
            rs->fields_ << name;
            if (!rs->index_.contains(name.toLower())) rs->index_.insert(name.toLower(), i);
          }
      }
      if (rc == SQLITE_DONE) return;
      if (!rs) continue;
      std::vector<Value> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(columnValue(st.s, i));
      rs->rows_.push_back(std::move(row));
    }
  }

  // Statements of this file's own making that change no rows of an open write.
  void plain(const char* sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    finished();
    sqlite3_free(msg);
    if (rc != SQLITE_OK) engineError(rc);
  }

  // The file itself (never created here), on a handle left by a closed connection when the file
  // is still as that one left it.
  // `untouched`: the handle is one left on the file as it still is.
  static std::unique_ptr<Impl> openRaw(const QString& path, const Stamp& stamp, bool* untouched = nullptr) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->opened = stamp;
    Parking::Taken taken = Parking::instance().take(path, stamp);
    d->db = taken.db;
    d->schema = std::move(taken.schema);
    d->seen = taken.seen;
    if (untouched) *untouched = taken.db && !taken.checked;
    if (d->db) {
      d->reusable = true;
      return d;
    }
    const QByteArray name = QFile::encodeName(path);
    ++g_engineOpens;
    const int rc = sqlite3_open_v2(name.constData(), &d->db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      if (!d->db) fail(errnum::Failed, QStringLiteral("不能打开数据库文件“%1”。").arg(path));
      d->engineError(rc);
    }
    configure(d->db);
    d->reusable = true;
    return d;
  }

  std::optional<verifier::Record> readVerifier() const {
    Statement st;
    const QByteArray sql = QStringLiteral("SELECT salt, iterations, hash FROM %1").arg(verifier::kTable).toUtf8();
    const int rc = prepareKept(db, sql, st);
    if (rc != SQLITE_OK) {
      if (QString::fromUtf8(sqlite3_errmsg(db)).startsWith(QLatin1String("no such table"))) return std::nullopt;
      engineError(rc);
    }
    const int step = sqlite3_step(st.s);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) engineError(step);
    verifier::Record r;
    r.salt = columnValue(st.s, 0).toBlob();
    r.iterations = static_cast<int>(sqlite3_column_int64(st.s, 1));
    r.hash = columnValue(st.s, 2).toBlob();
    return r;
  }

  // A file another program switched to WAL goes back to the rollback journal when it can.
  void keepRollbackJournal() const {
    Statement st;
    if (prepareKept(db, QByteArrayLiteral("PRAGMA journal_mode"), st) != SQLITE_OK) return;
    if (sqlite3_step(st.s) != SQLITE_ROW) return;
    const QString mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
    sqlite3_reset(st.s);  // no read may stay open while the mode changes
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
      sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Connection Connection::open(const QString& connectionText) {
  QString path, password;
  parseConnectionText(connectionText, &path, &password);
  return openFile(path, password);
}

Connection Connection::openFile(const QString& given, const QString& password) {
  // The file as named is the usual case: looked at once.
  QString path = QFileInfo(given).absoluteFilePath();
  bool regular = false;
  auto stamp = stampOf(path, &regular);
  if (!stamp) {
    path = locate(given);
    stamp = stampOf(path, &regular);
  }
  if (!stamp) fail(errnum::Failed, QStringLiteral("找不到数据库文件“%1”。").arg(path));
  if (!regular) fail(errnum::Failed, QStringLiteral("“%1”不是数据库文件。").arg(path));
  bool untouched = false;
  auto d = Impl::openRaw(path, *stamp, &untouched);
  // The password is checked at every open, against the verifier the file holds now: the one the
  // handle read, when the file is as the handle left it or only this process wrote other rows.
  if (!untouched || !d->schema.verifier) d->schema.verifier = d->readVerifier();
  const std::optional<verifier::Record> record = *d->schema.verifier;
  if (record && password.isEmpty())
    fail(errnum::WrongPassword, QStringLiteral("数据库“%1”设有密码，但没有给出密码。").arg(path));
  if (record && !verifier::matches(*record, password))
    fail(errnum::WrongPassword, QStringLiteral("数据库密码错误，不能打开数据库“%1”。").arg(path));
  if (!record && !password.isEmpty())
    fail(errnum::WrongPassword, QStringLiteral("数据库“%1”没有设置密码，与给出的密码不符。").arg(path));
  if (!untouched) d->keepRollbackJournal();
  return Connection(std::move(d));
}

Connection Connection::create(const QString& given, const QString& password, int iterations) {
  const QString path = QFileInfo(given).absoluteFilePath();
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) fail(errnum::Failed, QStringLiteral("数据库文件“%1”已经存在。").arg(path));
    fail(errnum::Failed, QStringLiteral("不能创建数据库文件“%1”。").arg(path));
  }
  struct stat st;
  const bool made = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!made) {
    QFile::remove(path);
    fail(errnum::Failed, QStringLiteral("不能创建数据库文件“%1”。").arg(path));
  }
  try {
    auto d = Impl::openRaw(path, Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
    d->plain("PRAGMA journal_mode=DELETE");
    if (!password.isEmpty()) {
      const verifier::Record r = verifier::make(password, iterations);
      d->plain(QStringLiteral("CREATE TABLE %1 (salt BLOB NOT NULL, iterations INTEGER NOT NULL, hash BLOB NOT NULL)")
                   .arg(verifier::kTable).toUtf8().constData());
      d->run(QStringLiteral("INSERT INTO %1 (salt, iterations, hash) VALUES (?, ?, ?)").arg(verifier::kTable),
             {Value::blob(r.salt), r.iterations, Value::blob(r.hash)}, nullptr);
    }
    return Connection(std::move(d));
  } catch (...) {
    QFile::remove(path);
    throw;
  }
}

Connection::Impl& Connection::live() const {
  if (!d_) fail(errnum::ClosedObject, QStringLiteral("连接已关闭，不允许进行此操作。"));
  return *d_;
}

void Connection::close() { d_.reset(); }
bool Connection::isOpen() const { return d_ != nullptr; }
const QString& Connection::path() const { return live().path; }

int64_t Connection::execute(const QString& sql, const Params& params) {
  Impl& d = live();
  const ddl::Translation t = ddl::translate(sql);
  const int64_t before = sqlite3_total_changes64(d.db);
  if (!t.clearOldRows) {
    d.run(t.sql, params, nullptr);
    return sqlite3_total_changes64(d.db) - before;
  }
  // Rows that existed before an added column hold no value in it, as under Jet; the default
  // is for rows added later.
  d.plain("SAVEPOINT ew_add_column");
  try {
    d.run(t.sql, params, nullptr);
    d.run(QStringLiteral("UPDATE %1 SET %2 = NULL").arg(quotedName(t.table), quotedName(t.column)), {}, nullptr);
    d.plain("RELEASE ew_add_column");
  } catch (...) {
    sqlite3_exec(d.db, "ROLLBACK TO ew_add_column; RELEASE ew_add_column", nullptr, nullptr, nullptr);
    d.finished();
    throw;
  }
  return 0;
}

Recordset Connection::query(const QString& sql, const Params& params) {
  Recordset rs;
  live().run(sql, params, &rs);
  return rs;
}

void Connection::probe(const QString& sql, const Params& params) {
  Impl& d = live();
  Impl::Finishing f{d};
  Statement st;
  d.prepare(st, sql, params);
  d.starting(st.s);
  const int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) d.engineError(rc);
}

Value Connection::scalar(const QString& sql, const Params& params) {
  Impl& d = live();
  Impl::Finishing f{d};
  Statement st;
  d.prepare(st, sql, params);
  d.starting(st.s);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_count(st.s) > 0 ? columnValue(st.s, 0) : Value();
  if (rc != SQLITE_DONE) d.engineError(rc);
  return Value();
}

int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(live().db); }

bool Connection::tableExists(const QString& table) {
  return !scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"),
                 {table})
              .isNull();
}

QStringList Connection::columns(const QString& table) {
  const Recordset rs = query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
  QStringList names;
  for (int r = 0; r < rs.rowCount(); ++r) names << rs.value(r, 0).toText();
  return names;
}

uint64_t keyDerivationCount() { return verifier::derivations(); }
uint64_t engineOpenCount() { return g_engineOpens.load(); }
uint64_t statementPrepareCount() { return g_prepares.load(); }
uint64_t changedHandleCount() { return g_checkedTakes.load(); }

ProcessState* processState() { return currentState(); }

const char* processStateLayout() {
  static const QByteArray layout = QByteArrayLiteral("database state 1; " __VERSION__ "; Qt " QT_VERSION_STR "; ") +
                                   QByteArray::number(sizeof(ProcessState)) + ' ' +
                                   QByteArray::number(alignof(ProcessState)) + ' ' +
                                   QByteArray::number(sizeof(QString)) + ' ' + QByteArray::number(sizeof(std::mutex));
  return layout.constData();
}

bool adoptProcessState(const char* layout, ProcessState* state) {
  if (!state || !layout || qstrcmp(layout, processStateLayout()) != 0) return false;
  if (state == currentState()) return true;
  currentState() = state;  // what this copy kept so far stays open, unused
  verifier::useKnownPairs(state->pairs);
  return true;
}

}  // namespace platform::db
