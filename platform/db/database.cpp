#include "platform/db/database.h"

#include "platform/current_error.h"
#include "platform/db/engine.h"
#include "platform/db/handle_cache.h"
#include "platform/db/jet_ddl.h"
#include "platform/db/password_verifier.h"
#include "platform/fault_point.h"
#include "platform/file_stamp.h"
#include "platform/number_text.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace platform::db {
namespace {

using Stamp = platform::FileStamp;
std::atomic<uint64_t> g_engineOpens{0};

// The file as named, else the same name matched without regard to letter case.
QString locate(const QString& path) {
  const QString abs = QFileInfo(path).absoluteFilePath();
  if (QFileInfo::exists(abs)) return abs;
  if (auto found = platform::resolveNoCase(QStringLiteral("/"), abs.mid(1))) return *found;
  return abs;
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
  if (num && onum)
    return type_ == o.type_ ? (type_ == Type::Integer ? int_ == o.int_ : real_ == o.real_) : toDouble() == o.toDouble();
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
  Stamp opened;        // the file the handle is on
  uint64_t live = 0;   // the handle's watch, 0 when the handle is not to be kept
  KnownSchema schema;  // as the handle was left last time
  OwnWrites writes;
  ~Impl() {
    OwnWrites::detach(db);
    // A write left open is rolled back by the close: it does not count as the process's own.
    if (live) parkHandle(db, live, std::move(schema), writes.schemaMayChange());
    else closeHandle(db);
  }

  // Before the first step of a statement.
  void starting(sqlite3_stmt* s) {
    // Every statement that writes, transaction ends included, is a step a test may break.
    if (!sqlite3_stmt_readonly(s) || onlyChangesRows(sqlite3_sql(s))) passFaultPoint(FaultStep::Statement);
    writes.starting(db, path, s);
  }
  // After a statement, whatever its outcome: a write is over once no transaction is open.
  void finished() { writes.finished(db, path, opened); }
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
      fail(errnum::NoValue,
           QStringLiteral("参数个数不符：语句需要 %1 个参数，给出了 %2 个。").arg(wanted).arg(params.size()));
    for (int i = 0; i < wanted; ++i) {
      const Value& v = params[static_cast<size_t>(i)];
      int b = SQLITE_OK;
      switch (v.type()) {
        case Value::Type::Null: b = sqlite3_bind_null(st.s, i + 1); break;
        case Value::Type::Integer: b = sqlite3_bind_int64(st.s, i + 1, v.toInt()); break;
        case Value::Type::Real: b = sqlite3_bind_double(st.s, i + 1, v.toDouble()); break;
        case Value::Type::Text: {
          const QByteArray u = v.toText().toUtf8();
          b = sqlite3_bind_text64(st.s, i + 1, u.constData(), static_cast<sqlite3_uint64>(u.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8);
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
    passFaultPoint(FaultStep::Statement);  // a savepoint's release ends a transaction too
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    finished();
    sqlite3_free(msg);
    if (rc != SQLITE_OK) engineError(rc);
  }

  // The file itself (never created here), on a handle left by a closed connection when the file
  // is still as that one left it. `keep`: watched from now on, to be kept at the close.
  // `untouched`: the handle is one left on the file as it still is.
  static std::unique_ptr<Impl> openRaw(const QString& path, const Stamp& stamp, bool keep, bool* untouched = nullptr) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->opened = stamp;
    if (keep) {
      TakenHandle taken = takeHandle(path, stamp);
      d->db = taken.db;
      d->schema = std::move(taken.schema);
      d->live = taken.live;
      if (untouched) *untouched = taken.db && !taken.checked;
      if (d->db) return d;
    }
    const QByteArray name = QFile::encodeName(path);
    ++g_engineOpens;
    const int rc = sqlite3_open_v2(name.constData(), &d->db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      if (!d->db) fail(errnum::Failed, QStringLiteral("不能打开数据库文件“%1”。").arg(path));
      d->engineError(rc);
    }
    configure(d->db);
    if (keep) d->watch();
    return d;
  }

  // Watched from now on, to be kept at the close.
  void watch() { live = watchHandle(db, path, opened); }

  std::optional<verifier::Record> readVerifier() const {
    Statement st;
    const QByteArray sql = QStringLiteral("SELECT salt, iterations, hash FROM %1").arg(verifier::kTable).toUtf8();
    auto noTable = [this] { return QString::fromUtf8(sqlite3_errmsg(db)).startsWith(QLatin1String("no such table")); };
    const int rc = prepareKept(db, sql, st);
    if (rc != SQLITE_OK) {
      if (noTable()) return std::nullopt;
      engineError(rc);
    }
    // A kept statement is prepared again at its step when another program changed the schema.
    const int row = sqlite3_step(st.s);
    if (row == SQLITE_DONE) return std::nullopt;
    if (row != SQLITE_ROW) {
      if (noTable()) return std::nullopt;
      engineError(row);
    }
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
  auto stamp = platform::fileStamp(path, &regular);
  if (!stamp) {
    path = locate(given);
    stamp = platform::fileStamp(path, &regular);
  }
  if (!stamp) fail(errnum::Failed, QStringLiteral("找不到数据库文件“%1”。").arg(path));
  if (!regular) fail(errnum::Failed, QStringLiteral("“%1”不是数据库文件。").arg(path));
  bool untouched = false;
  auto d = Impl::openRaw(path, *stamp, platform::changesAreSeen(path), &untouched);
  // The password is checked at every open, against the verifier the file holds now.
  const std::optional<verifier::Record> record = d->readVerifier();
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
    auto d = Impl::openRaw(path, Stamp::of(st), false);
    d->plain("PRAGMA journal_mode=DELETE");
    if (!password.isEmpty()) {
      const verifier::Record r = verifier::make(password, iterations);
      d->plain(QStringLiteral("CREATE TABLE %1 (salt BLOB NOT NULL, iterations INTEGER NOT NULL, hash BLOB NOT NULL)")
                   .arg(verifier::kTable)
                   .toUtf8()
                   .constData());
      d->run(QStringLiteral("INSERT INTO %1 (salt, iterations, hash) VALUES (?, ?, ?)").arg(verifier::kTable),
             {Value::blob(r.salt), r.iterations, Value::blob(r.hash)}, nullptr);
    }
    // Watched once it is made: the writes so far are its own.
    if (platform::changesAreSeen(path)) d->watch();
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
  return !scalar(
              QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"),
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

}  // namespace platform::db
