#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/db/password_verifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace platform::db;

namespace {

constexpr int kCheap = verifier::kFixtureIterations;  // verifier cost for test files

QString jet(const QString& path, const QString& password) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Jet OLEDB:Database Password=" + password + ";admin";
}

// The error an open fails with; fails the test when it opens.
platform::RunError openError(const QString& connText) {
  try {
    Connection::open(connText);
  } catch (const platform::RunError& e) {
    return e;
  }
  ADD_FAILURE() << "opened: " << connText.toStdString();
  return platform::RunError(0, {});
}

void makePlainSqlite(const QString& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

TEST(DbOpen, PasswordRule) {
  QTemporaryDir dir;
  const QString prot = dir.filePath("prot.mdb"), open = dir.filePath("open.mdb"), plain = dir.filePath("plain.db");
  Connection::create(prot, "7654321", kCheap).execute("create table t (a varchar(5))");
  Connection::create(open, "", kCheap).execute("create table t (a varchar(5))");
  makePlainSqlite(plain);

  struct Case {
    QString path, password;
    int32_t error;  // 0: opens
  };
  const Case cases[] = {
      {prot, "7654321", 0},
      {prot, "7654322", errnum::WrongPassword},
      {prot, "", errnum::WrongPassword},
      {prot, "7654321 ", errnum::WrongPassword},
      {open, "", 0},
      {open, "7654321", errnum::WrongPassword},
      {plain, "", 0},
      {plain, "7654321", errnum::WrongPassword},
  };
  for (const Case& c : cases) {
    const QString text = jet(c.path, c.password);
    if (c.error == 0) {
      EXPECT_NO_THROW(Connection::open(text).probe("select * from t")) << c.path.toStdString();
      continue;
    }
    const platform::RunError e = openError(text);
    EXPECT_EQ(e.number(), c.error) << c.path.toStdString() << " / " << c.password.toStdString();
    EXPECT_FALSE(e.description().contains("7654321")) << e.what();
    EXPECT_FALSE(e.description().contains("Provider") || e.description().contains("Password")) << e.what();
    EXPECT_FALSE(e.description().isEmpty());
  }
}

TEST(DbOpen, MissingOrForeignFilesFailAndNothingIsCreated) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("no/such/question.mdb");
  const QString missingHere = dir.filePath("question.mdb");
  QFile junk(dir.filePath("junk.mdb"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  for (const QString& p : {missing, missingHere, dir.filePath("junk.mdb"), dir.path()}) {
    const platform::RunError e = openError(jet(p, "1234567"));
    EXPECT_EQ(e.number(), errnum::Failed) << p.toStdString();
    EXPECT_FALSE(e.description().contains("1234567"));
  }
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(missingHere));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("no")));
  // Not a connection text: refused without repeating it.
  const platform::RunError e = openError("Data Source=" + missingHere + ";Password=1234567");
  EXPECT_FALSE(e.description().contains("1234567"));
}

TEST(DbOpen, ConnectionTextPartsAndLetterCase) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("DAVU/Test2"));
  // A password holding the separators still splits at the last keyword and the final ";admin".
  const QString pw = "a;admin;Data Source=x";
  Connection::create(dir.filePath("DAVU/Test2/Question.mdb"), pw, kCheap).execute("create table t (a integer)");
  // The system names the file in other letter case.
  Connection c = Connection::open(jet(dir.filePath("davu/test2/question.mdb"), pw));
  EXPECT_EQ(c.path(), dir.filePath("DAVU/Test2/Question.mdb"));
  EXPECT_EQ(openError(jet(dir.filePath("davu/test2/question.mdb"), "a;admin")).number(), errnum::WrongPassword);
}

TEST(DbOpen, KeyDerivationOncePerFileAndPassword) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.mdb"), copy = dir.filePath("copy.mdb");
  {
    Connection c = Connection::create(a, "1111111", kCheap);
    c.execute("create table t (a varchar(10))");
    c.execute("insert into t (a) values (?)", {"kept"});
  }
  // Byte copy of the closed file: complete, same password, same verifier.
  ASSERT_TRUE(QFile::copy(a, copy));
  EXPECT_FALSE(QFileInfo::exists(a + "-journal"));
  const uint64_t before = keyDerivationCount();
  for (int i = 0; i < 5; ++i) Connection::open(jet(a, "1111111"));
  EXPECT_EQ(Connection::open(jet(copy, "1111111")).scalar("select a from t").toText(), "kept");
  EXPECT_EQ(keyDerivationCount(), before);  // the creator's pair is known already

  // A file replaced by another one under the same name is checked anew.
  QFile::remove(a);
  Connection::create(a, "2222222", kCheap);
  EXPECT_EQ(openError(jet(a, "1111111")).number(), errnum::WrongPassword);
  EXPECT_EQ(openError(jet(copy, "2222222")).number(), errnum::WrongPassword);
  EXPECT_NO_THROW(Connection::open(jet(copy, "1111111")));
}

TEST(DbOpen, RollbackJournalAndForeignWriters) {
  QTemporaryDir dir;
  const QString p = dir.filePath("q.mdb");
  Connection::create(p, "", kCheap).execute("create table t (a integer)");
  // A file another program switched to WAL is put back on the rollback journal.
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(p).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  Connection c = Connection::open(jet(p, ""));
  EXPECT_EQ(c.scalar("PRAGMA journal_mode").toText(), "delete");
  // Another writer in the middle of its transaction: opening and reading still work.
  c.execute("begin immediate");
  c.execute("insert into t (a) values (?)", {1});
  Connection reader = Connection::open(jet(p, ""));
  EXPECT_EQ(reader.scalar("select count(*) from t").toInt(), 0);
  c.execute("commit");
  EXPECT_EQ(reader.scalar("select count(*) from t").toInt(), 1);
}

TEST(DbOpen, CreateRefusesAnExistingFile) {
  QTemporaryDir dir;
  const QString p = dir.filePath("q.mdb");
  Connection::create(p, "1", kCheap).execute("create table t (a integer)");
  EXPECT_THROW(Connection::create(p, "", kCheap), platform::RunError);
  EXPECT_NO_THROW(Connection::open(jet(p, "1")).probe("select a from t"));  // untouched
  EXPECT_THROW(Connection::create(dir.filePath("none/q.mdb"), "", kCheap), platform::RunError);
}

// The derivation's rounds come from the file: only the counts our writer uses are accepted, any
// other fails the open before a derivation runs (a hostile count would freeze the tool).
TEST(DbOpen, OnlyOurVerifierCountsAreAccepted) {
  struct Case {
    int iterations;
    int32_t error;  // 0: opens
    uint64_t derivations;
  };
  const Case cases[] = {
      {kCheap, 0, 0},                                     // as written: the creator's pair is known
      {verifier::kIterations, errnum::WrongPassword, 1},  // a count of ours, but not this hash's
      {10'000'000, errnum::Failed, 0},
      {verifier::kIterations + 1, errnum::Failed, 0},
      {kCheap - 1, errnum::Failed, 0},
      {0, errnum::Failed, 0},
      {-5, errnum::Failed, 0},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString p = dir.filePath("q.mdb");
    Connection::create(p, "1234567", kCheap).execute("create table t (a integer)");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(p).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const QByteArray sql = "UPDATE ew_password_verifier SET iterations = " + QByteArray::number(c.iterations);
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const uint64_t before = keyDerivationCount();
    if (c.error == 0) {
      EXPECT_NO_THROW(Connection::open(jet(p, "1234567")).probe("select a from t")) << c.iterations;
    } else {
      const platform::RunError e = openError(jet(p, "1234567"));
      EXPECT_EQ(e.number(), c.error) << c.iterations;
      if (c.error == errnum::Failed) {
        EXPECT_EQ(e.description().toStdString(),
                  QString("数据库的密码校验记录不是本系统写的（迭代次数 %1），不能打开数据库。")
                      .arg(c.iterations)
                      .toStdString());
      }
    }
    EXPECT_EQ(keyDerivationCount() - before, c.derivations) << c.iterations;
  }
  // The writer makes no file that could not be opened again.
  QTemporaryDir dir;
  EXPECT_THROW(Connection::create(dir.filePath("other.mdb"), "1", 5000), std::invalid_argument);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("other.mdb")));
}

namespace {

// A protected file made by the same statements whatever its password and value, so that two of
// them agree in size and in the engine's change counters.
void makeFile(const QString& path, const QString& password, const char* table, const QString& value) {
  Connection c = Connection::create(path, password, kCheap);
  c.execute(QStringLiteral("create table %1 (a varchar(10))").arg(table));
  c.execute(QStringLiteral("insert into %1 (a) values (?)").arg(table), {value});
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void overwrite(const QString& path, const QByteArray& bytes) {  // in place: the same inode
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Through the engine directly, not through a handle this process keeps.
void writeAsAnotherProgram(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace

// A closed connection's handle serves the next open only while the file is the one it left.
TEST(DbOpen, NextOpenSeesTheFileAsItIsNow) {
  struct Case {
    const char* name;
    std::function<void(const QString& path, const QString& other)> change;
    QString password;  // opens with it afterwards, the other one fails
    QString value;     // of "select a from t"; empty: there is no table t
    bool sameHandle;   // no new open of the engine
  };
  const Case cases[] = {
      {"unchanged", [](const QString&, const QString&) {}, "1111111", "A", true},
      {"replaced by another file",
       [](const QString& p, const QString& o) { ASSERT_EQ(::rename(QFile::encodeName(o), QFile::encodeName(p)), 0); },
       "2222222", "B", false},
      {"another file's bytes copied over it", [](const QString& p, const QString& o) { overwrite(p, bytesOf(o)); },
       "2222222", "B", true},
      {"copied over by a file of another schema",
       [](const QString& p, const QString& o) {
         QFile::remove(o);
         makeFile(o, "2222222", "u", "B");
         overwrite(p, bytesOf(o));
       },
       "2222222", "", false},
      {"written by another program",
       [](const QString& p, const QString&) { writeAsAnotherProgram(p, "update t set a = 'C'"); }, "1111111", "C",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString p = dir.filePath("question.mdb"), other = dir.filePath("other.mdb");
    makeFile(p, "1111111", "t", "A");
    makeFile(other, "2222222", "t", "B");
    EXPECT_EQ(Connection::open(jet(p, "1111111")).scalar("select a from t").toText(), "A");
    c.change(p, other);
    const uint64_t opens = engineOpenCount();
    {
      Connection again = Connection::open(jet(p, c.password));
      if (c.value.isEmpty()) EXPECT_THROW(again.probe("select a from t"), platform::RunError);
      else EXPECT_EQ(again.scalar("select a from t").toText(), c.value);
    }
    EXPECT_EQ(engineOpenCount() == opens, c.sameHandle);
    EXPECT_EQ(openError(jet(p, c.password == "1111111" ? "2222222" : "1111111")).number(), errnum::WrongPassword);
    EXPECT_NO_THROW(Connection::open(jet(p, c.password)));  // a wrong password spoils nothing
  }
}

TEST(DbOpen, ByteCopyOfAClosedFileHoldsItsLastRow) {
  QTemporaryDir dir;
  const QString p = dir.filePath("question.mdb"), copy = dir.filePath("copy.mdb");
  makeFile(p, "1111111", "t", "A");
  Connection::open(jet(p, "1111111")).execute("insert into t (a) values ('last')");
  ASSERT_TRUE(QFile::copy(p, copy));
  EXPECT_FALSE(QFileInfo::exists(p + "-journal"));
  // Read by the engine directly, not through a handle this process keeps.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from t where a = 'last'", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A statement is parsed once per handle: again on the same connection and on the next open that
// takes the handle. What is kept never changes what a statement does.
TEST(DbOpen, StatementsAreParsedOncePerHandle) {
  QTemporaryDir dir;
  const QString p = dir.filePath("question.mdb");
  makeFile(p, "1111111", "t", "A");
  auto round = [&](const QString& value) {
    Connection c = Connection::open(jet(p, "1111111"));
    c.execute("insert into t (a) values (?)", {value});
    return c.scalar("select count(*) from t where a = ?", {value}).toInt();
  };
  EXPECT_EQ(round("B"), 1);
  const uint64_t parsed = statementPrepareCount(), opens = engineOpenCount();
  EXPECT_EQ(round("C"), 1);
  EXPECT_EQ(round("C"), 2);
  EXPECT_EQ(statementPrepareCount(), parsed);
  EXPECT_EQ(engineOpenCount(), opens);

  Connection c = Connection::open(jet(p, "1111111"));
  // A kept statement that failed is ready again: its values are gone, the next run has its own.
  try {
    c.execute("insert into t (a) values (?)", {QStringLiteral("ABCDEFGHIJK")});
    ADD_FAILURE() << "a value longer than the column was written";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), errnum::TooLong);
  }
  c.execute("insert into t (a) values (?)", {QStringLiteral("D")});
  EXPECT_EQ(c.scalar("select count(*) from t where a = ?", {QStringLiteral("D")}).toInt(), 1);
  // Another program renames the column: the kept query fails as a new one would.
  writeAsAnotherProgram(p, "alter table t rename column a to z");
  try {
    c.scalar("select count(*) from t where a = ?", {QStringLiteral("D")});
    ADD_FAILURE() << "a renamed column was still found";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), errnum::NoValue);
  }
  EXPECT_EQ(c.scalar("select count(*) from t where z = ?", {QStringLiteral("D")}).toInt(), 1);
  // Another program adds a column: a kept "select *" has it, with or without rows.
  EXPECT_EQ(c.query("select * from t").fields(), QStringList{"z"});
  EXPECT_EQ(c.query("select * from t where z = 'none'").fields(), QStringList{"z"});
  writeAsAnotherProgram(p, "alter table t add column b varchar(5)");
  EXPECT_EQ(c.query("select * from t").fields(), (QStringList{"z", "b"}));
  EXPECT_EQ(c.query("select * from t where z = 'none'").fields(), (QStringList{"z", "b"}));
}

// A parked handle stays as it is through the writes of this process's other connections; a
// change by anyone else still has the next open check the file, even when an own write follows.
TEST(DbOpen, OwnWritesLeaveParkedHandlesUnchecked) {
  struct Case {
    const char* name;
    std::function<void(const QString& path, const QString& other)> foreign;  // before the own write
    int checks;                                                              // of the two opens afterwards
    const char* value;                                                       // of the first row of t afterwards
  };
  const Case cases[] = {
      {"only own writes", [](const QString&, const QString&) {}, 0, "A"},
      {"another program wrote",
       [](const QString& p, const QString&) { writeAsAnotherProgram(p, "update t set a = 'C'"); }, 2, "C"},
      {"another file's bytes copied over it", [](const QString& p, const QString& o) { overwrite(p, bytesOf(o)); }, 2,
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString p = dir.filePath("question.mdb"), other = dir.filePath("other.mdb");
    makeFile(p, "1111111", "t", "A");
    makeFile(other, "1111111", "t", "B");
    {
      Connection one = Connection::open(jet(p, "1111111")), two = Connection::open(jet(p, "1111111"));
    }  // two handles parked
    c.foreign(p, other);
    const uint64_t checks = changedHandleCount(), opens = engineOpenCount();
    Connection writer = Connection::open(jet(p, "1111111"));  // takes one of them
    writer.execute("insert into t (a) values ('own')");
    Connection again = Connection::open(jet(p, "1111111"));  // takes the other
    EXPECT_EQ(again.scalar("select a from t order by rowid").toText(), c.value);
    EXPECT_EQ(again.scalar("select count(*) from t where a = 'own'").toInt(), 1);
    EXPECT_EQ(changedHandleCount() - checks, static_cast<uint64_t>(c.checks));
    EXPECT_EQ(engineOpenCount(), opens);
  }
}

namespace {

// Another program gives the file the password of `from`, the verifier copied over.
constexpr const char* kTakePassword =
    "update ew_password_verifier set (salt, iterations, hash) = "
    "(select salt, iterations, hash from o.ew_password_verifier)";

}  // namespace

// Another program's change during an own write is not taken for the own write's: not on another
// file, and not on the same file while the own write waited for the other program's lock.
TEST(DbOpen, AnotherProgramsChangeDuringAnOwnWriteIsSeen) {
  QTemporaryDir dir;
  const QString p = dir.filePath("question.mdb"), q = dir.filePath("second.mdb"), o = dir.filePath("other.mdb");
  makeFile(p, "1111111", "t", "A");
  makeFile(q, "1111111", "t", "A");
  makeFile(o, "2222222", "t", "B");
  const QString changeSql = QStringLiteral("attach '%1' as o; %2").arg(o, kTakePassword);
  {
    Connection one = Connection::open(jet(p, "1111111")), two = Connection::open(jet(p, "1111111"));
  }  // two handles wait on the first file
  Connection::open(jet(q, "1111111")).close();

  {  // the second file's password changes while an own write on the first is open
    Connection second = Connection::open(jet(q, "1111111"));
    Connection writer = Connection::open(jet(p, "1111111"));
    writer.execute("begin");
    writer.execute("insert into t (a) values ('own')");
    writeAsAnotherProgram(q, changeSql.toUtf8().constData());
    writer.execute("commit");
  }
  EXPECT_EQ(openError(jet(q, "1111111")).number(), errnum::WrongPassword);
  EXPECT_NO_THROW(Connection::open(jet(q, "2222222")));

  {  // another program holds the first file's lock, changes its password and commits while an
     // own write waits for the lock
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(p).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, ("begin immediate; " + changeSql).toUtf8().constData(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    Connection writer = Connection::open(jet(p, "1111111"));
    std::thread commit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    });
    writer.execute("insert into t (a) values ('own')");
    commit.join();
    sqlite3_close(other);
  }
  EXPECT_EQ(openError(jet(p, "1111111")).number(), errnum::WrongPassword);
  Connection after = Connection::open(jet(p, "2222222"));
  EXPECT_EQ(after.scalar("select count(*) from t where a = 'own'").toInt(), 2);
}

namespace {

// Another program with the file open on a connection of its own (the engine's shell): each
// statement it is given has run to its end when run() returns.
class OtherProgram {
public:
  explicit OtherProgram(const QString& path) {
    shell_.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
    shell_.waitForStarted();
  }
  ~OtherProgram() {
    shell_.closeWriteChannel();
    shell_.waitForFinished();
  }
  bool run(const QString& sql) {
    shell_.write((sql + ";\n.print ew-done\n").toUtf8());
    QByteArray out;
    while (!out.contains("ew-done\n")) {
      if (!shell_.waitForReadyRead(10000)) return false;
      out += shell_.readAllStandardOutput();
    }
    return shell_.readAllStandardError().isEmpty();
  }

private:
  QProcess shell_;
};

}  // namespace

// Another program switched the file to WAL and keeps it open: its changes go to the WAL file, not
// to the database file, and the next open sees them all the same.
TEST(DbOpen, ChangesOfAProgramThatKeepsTheFileInWalAreSeen) {
  QTemporaryDir dir;
  const QString p = dir.filePath("question.mdb"), o = dir.filePath("other.mdb");
  makeFile(p, "1111111", "t", "A");
  makeFile(o, "2222222", "t", "B");
  OtherProgram other(p);
  ASSERT_TRUE(other.run("PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(other.run("select count(*) from t"));
  EXPECT_EQ(Connection::open(jet(p, "1111111")).scalar("select a from t").toText(), "A");
  ASSERT_TRUE(other.run("update t set a = 'C'"));
  EXPECT_EQ(Connection::open(jet(p, "1111111")).scalar("select a from t").toText(), "C");
  ASSERT_TRUE(other.run(QStringLiteral("attach '%1' as o; %2; detach o").arg(o, kTakePassword)));
  EXPECT_EQ(openError(jet(p, "1111111")).number(), errnum::WrongPassword);
  EXPECT_EQ(Connection::open(jet(p, "2222222")).scalar("select a from t").toText(), "C");
  ASSERT_TRUE(other.run("drop table ew_password_verifier"));
  EXPECT_EQ(openError(jet(p, "2222222")).number(), errnum::WrongPassword);
  EXPECT_NO_THROW(Connection::open(jet(p, "")).execute("insert into t (a) values ('own')"));
  ASSERT_TRUE(other.run("delete from t where a = 'C'"));
  EXPECT_EQ(Connection::open(jet(p, "")).scalar("select group_concat(a) from t").toText(), "own");
}

// Two connection texts that name one file by other names keep their own handles; a write under
// one name is seen under the other, and so is another program's change.
TEST(DbOpen, OneFileUnderTwoNames) {
  const struct {
    const char* name;
    std::function<QString(const QDir& dir)> make;  // the second name of dir/question.mdb
  } names[] = {
      {"a symbolic link",
       [](const QDir& d) {
         EXPECT_TRUE(QFile::link("question.mdb", d.filePath("link.mdb")));
         return d.filePath("link.mdb");
       }},
      {"a hard link",
       [](const QDir& d) {
         EXPECT_EQ(::link(QFile::encodeName(d.filePath("question.mdb")), QFile::encodeName(d.filePath("hard.mdb"))), 0);
         return d.filePath("hard.mdb");
       }},
      {"a folder and ..",
       [](const QDir& d) {
         EXPECT_TRUE(d.mkdir("sub"));
         return d.path() + "/sub/../question.mdb";
       }},
      {"a relative path",
       [](const QDir& d) {
         EXPECT_TRUE(QDir::setCurrent(d.path()));
         return QStringLiteral("question.mdb");
       }},
  };
  const QString home = QDir::currentPath();
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    QTemporaryDir dir;
    const QString p = dir.filePath("question.mdb"), o = dir.filePath("other.mdb");
    makeFile(p, "1111111", "t", "A");
    makeFile(o, "2222222", "t", "B");
    const QString q = n.make(QDir(dir.path()));
    auto rows = [](const QString& path, const QString& password) {
      return Connection::open(jet(path, password)).scalar("select group_concat(a) from t").toText();
    };
    EXPECT_EQ(rows(p, "1111111"), "A");
    EXPECT_EQ(rows(q, "1111111"), "A");
    Connection::open(jet(q, "1111111")).execute("insert into t (a) values ('q')");
    EXPECT_EQ(rows(p, "1111111"), "A,q");
    Connection::open(jet(p, "1111111")).execute("insert into t (a) values ('p')");
    EXPECT_EQ(rows(q, "1111111"), "A,q,p");
    {  // both open at once, each writing in turn
      Connection one = Connection::open(jet(p, "1111111")), two = Connection::open(jet(q, "1111111"));
      one.execute("delete from t where a = 'q'");
      EXPECT_EQ(two.scalar("select group_concat(a) from t").toText(), "A,p");
      two.execute("update t set a = 'two' where a = 'p'");
      EXPECT_EQ(one.scalar("select group_concat(a) from t").toText(), "A,two");
    }
    EXPECT_EQ(rows(q, "1111111"), "A,two");
    writeAsAnotherProgram(p, QStringLiteral("attach '%1' as o; %2").arg(o, kTakePassword).toUtf8().constData());
    EXPECT_EQ(openError(jet(q, "1111111")).number(), errnum::WrongPassword);
    EXPECT_EQ(rows(q, "2222222"), "A,two");
    QFile::remove(p + ".new");
    ASSERT_TRUE(QFile::copy(o, p + ".new"));
    ASSERT_EQ(::rename(QFile::encodeName(p + ".new"), QFile::encodeName(p)), 0);  // a new file under the first name
    const bool hard = QString(n.name) == "a hard link";                           // still names the old file
    EXPECT_EQ(rows(q, "2222222"), hard ? "A,two" : "B");
    EXPECT_EQ(rows(p, "2222222"), "B");
    QDir::setCurrent(home);
  }
}
