#pragma once
// The local databases (question.mdb, Filedata.dat, project.mdb): SQLite files opened from the
// system's Jet connection text, behaving the way the system's features expect of those files.
//
//   using namespace platform::db;
//   Connection c = Connection::open(Module1::GetItemQuestionDbConnStr(""));
//   c.execute("update result set rst_judged = ? where stu_no = ?", {Value::yesNo(true), stuNo});
//   Recordset rs = c.query("select * from result where stu_no = ? order by rst_id", {stuNo});
//   for (int r = 0; r < rs.rowCount(); ++r) total += rs.value(r, "RST_PNT").toDouble();
//   if (rs.isEmpty()) ...; rs.value(0, "stu_no")  // throws 3021 on an empty recordset
//
// Opening
// - `Connection::open(connText)` takes "...Data Source=PATH;Jet OLEDB:Database Password=PW;admin"
//   (the path up to the last ";Jet OLEDB:Database Password=", the password up to the final
//   ";admin"). A path that is not there exactly is looked up again without regard to letter case.
// - A missing file is an error; nothing is ever created by opening. Only `Connection::create`
//   makes a new file.
// - The password rule: a file made with a password carries a salted PBKDF2-HMAC-SHA256 verifier
//   and opens only with that password; a wrong or an empty password fails, and a non-empty
//   password against a file without a verifier (a plain SQLite file) fails too. This guards
//   opening through the system only: the data itself is NOT encrypted.
// - The key derivation runs once per process for each (file, password): the file's identity is
//   its verifier record (a random salt made when the file was created), so byte copies share it
//   and a file replaced by another one is checked anew. Opening is otherwise cheap, so features
//   open and close connections per operation: a closed connection's engine handle waits for the
//   next open of the same file, which takes it while the file is unchanged since the handle's
//   open (same path, inode, size, modification and change time, and no change seen by a watch;
//   writes through this process's connections, the judge component's included, count as known).
//   Handles wait only on local filesystems whose every change shows (ext2/3/4, xfs, btrfs,
//   tmpfs); on a FUSE or network mount every open opens the file afresh. The password is checked
//   at every open, against the verifier the file holds then. A statement stays prepared on its
//   handle for the next run.
// - Rollback journal (never WAL), so a byte copy of a closed file is complete; the journal's
//   folder is synced at commit, so a committed row survives a power cut; a busy time-out of a
//   few seconds, since other programs (the judge component, the exam client) write too.
//
// Statements
// - Values only as bound parameters (`?`, in order); the parameter count must match. SQL text
//   never holds outside input. One statement per call.
// - `execute` runs DDL written for Jet: `integer identity(1,1) primary key` becomes an id that
//   counts up from 1 and never reuses a number; `varchar(n)`, `char(n)` and `text(n)` hold at
//   most n characters (a longer value fails with `errnum::TooLong`); `text` and `memo` are long
//   text; `yesno` an integer (-1 true, 0 false), `double` a real, `longbinary` bytes. Text
//   columns compare without regard to ASCII letter case, as Jet does. A column added with
//   "alter table ... add column" holds no value (NULL) in the rows that existed before.
// - Table and column names match without regard to letter case.
// - "The database's own order" and "the first row" are ascending row id: write
//   `order by rowid` (or the table's id) wherever the first row or the order matters.
//
// Values and recordsets
// - `Value`: NULL, integer, real, text or bytes. A QString is always text, the null QString
//   included (it is the empty text); NULL is only `Value()`. Yes/No is `Value::yesNo(b)`.
// - `Recordset`: every row read at once; values by row and by field name without regard to case
//   (the first field of that name), `fields()` in the query's order. A missing field throws
//   3265, a row out of range 3021.
//
// Errors are platform::RunError with a number of `errnum` and a Chinese description that may
// name the file but never holds the connection text or the password.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace platform::db {

namespace errnum {
constexpr int32_t Failed = -2147467259;         // the engine's general failure (file, lock, constraint)
constexpr int32_t BadCommand = -2147217900;     // statement refused: syntax, name exists already
constexpr int32_t NoTable = -2147217865;        // no such table or query
constexpr int32_t NoValue = -2147217904;        // unknown column name, or parameter count wrong
constexpr int32_t WrongPassword = -2147217843;  // the password does not fit the file
constexpr int32_t TooLong = -2147217833;        // a text longer than its column allows
constexpr int32_t NoCurrentRecord = 3021;       // row index outside the recordset
constexpr int32_t ClosedObject = 3704;          // the connection is closed
constexpr int32_t NoSuchField = 3265;           // the recordset has no field of that name
}  // namespace errnum

class Value {
public:
  enum class Type { Null, Integer, Real, Text, Blob };

  Value() = default;
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T v) : type_(Type::Integer), int_(static_cast<int64_t>(v)) {}
  template <std::floating_point T>
  Value(T v) : type_(Type::Real), real_(static_cast<double>(v)) {}
  Value(const QString& text) : type_(Type::Text), text_(text) {}
  Value(const char* utf8) : type_(Type::Text), text_(QString::fromUtf8(utf8)) {}
  Value(bool) = delete;  // Yes/No columns: Value::yesNo

  static Value blob(const QByteArray& bytes);
  static Value yesNo(bool b) { return Value(b ? -1 : 0); }

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  // Conversions: NULL gives 0 / "" / empty bytes. A real becomes an integer rounded half to
  // even; a text is read as a number ("" and non-numbers give 0). A real's text is the system's
  // number text (".5", "85").
  int64_t toInt() const;
  double toDouble() const;
  QString toText() const;
  QByteArray toBlob() const;
  bool toBool() const { return toDouble() != 0; }  // Yes/No: any non-zero is true

  bool operator==(const Value& o) const;

private:
  Type type_ = Type::Null;
  int64_t int_ = 0;
  double real_ = 0;
  QString text_;
  QByteArray blob_;
};

using Params = std::vector<Value>;

class Recordset {
public:
  int rowCount() const { return static_cast<int>(rows_.size()); }
  bool isEmpty() const { return rows_.empty(); }
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  const QStringList& fields() const { return fields_; }
  int fieldIndex(const QString& name) const;  // -1 when there is none
  bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }

  Value value(int row, const QString& field) const;
  Value value(int row, int field) const;
  const std::vector<Value>& row(int row) const;

private:
  friend class Connection;
  QStringList fields_;
  QHash<QString, int> index_;  // lower-cased name -> first field of that name
  std::vector<std::vector<Value>> rows_;
};

class Connection {
public:
  // Iterations of the verifier's key derivation for files made by `create`.
  static constexpr int kVerifierIterations = 200000;

  // Opens an existing file from a Jet connection text.
  static Connection open(const QString& connectionText);
  // The same with the path and the password given apart.
  static Connection openFile(const QString& path, const QString& password);
  // Makes a new empty database protected with `password` ("" = no verifier). Fails when the
  // file exists already or its folder is missing.
  static Connection create(const QString& path, const QString& password, int iterations = kVerifierIterations);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void close();
  bool isOpen() const;
  const QString& path() const;

  // Runs one statement; returns the number of rows it changed.
  int64_t execute(const QString& sql, const Params& params = {});
  // Runs one query and reads all its rows.
  Recordset query(const QString& sql, const Params& params = {});
  // Opens and closes a query without reading its rows: throws exactly when `query` would.
  void probe(const QString& sql, const Params& params = {});
  // The first value of the first row; NULL when there is no row.
  Value scalar(const QString& sql, const Params& params = {});
  // The id given to the row that the last insert on this connection added.
  int64_t lastInsertId() const;

  bool tableExists(const QString& table);
  QStringList columns(const QString& table);  // in table order; empty when there is no such table

private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  Impl& live() const;
  std::unique_ptr<Impl> d_;
};

// How often this process has derived a verifier key (for tests of the cache).
uint64_t keyDerivationCount();
// How often this process has had the engine open a file anew (for tests of the handle reuse).
uint64_t engineOpenCount();
// How often this process has had the engine parse a statement (for tests of the statement reuse).
uint64_t statementPrepareCount();
// How often an open found the file of a parked handle changed by someone else and checked it
// (for tests of what counts as the process's own writes).
uint64_t changedHandleCount();

// The process's database state (handles kept for the next open, writes of its own connections,
// passwords verified). A library built from this same code and loaded into the program adopts the
// program's state, so that it and the program know each other's writes; a state of another
// layout or another build is refused (false) and the library keeps its own (handle_cache.h).
struct ProcessState;
ProcessState* processState();
const char* processStateLayout();
bool adoptProcessState(const char* layout, ProcessState* state);

// The path and the password of "...Data Source=PATH;Jet OLEDB:Database Password=PW;admin";
// raises for any other form.
void parseConnectionText(const QString& text, QString* path, QString* password);

}  // namespace platform::db
