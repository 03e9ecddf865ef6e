// The next open sees a database file as it is now, whatever another program did to it, whether a
// connection was open meanwhile, whether the process had opened the file before, on a local
// disk and on a FUSE mount whose other clients' writes no watch of ours can see.
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/db/password_verifier.h"
#include "tests/support/fuse_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace platform::db;

namespace {

QString jet(const QString& path, const QString& password) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Jet OLEDB:Database Password=" + password + ";admin";
}

// Another program's change, a shell script on the file's own folder: $P the database, $O a
// database of other rows and another password made by the same statements (so that both agree in
// size and in the engine's change counter), $D the folder.
struct Change {
  const char* name;
  const char* setup;  // before the process first opens the file
  const char* script;
  const char* rows;      // of "select a from t order by rowid" afterwards
  const char* password;  // opens afterwards; the other one fails
};

const Change kChanges[] = {
    {"written by another program", "", R"(sqlite3 "$P" "update t set a = 'C'")", "C", "1111111"},
    {"cp over", "", R"(cp "$O" "$P")", "B", "2222222"},
    {"cp -p over", "", R"(cp -p "$O" "$P")", "B", "2222222"},
    {"cp over, touch -r to the old time", "", R"(touch -r "$P" "$D/old" && cp "$O" "$P" && touch -r "$D/old" "$P")",
     "B", "2222222"},
    {"renamed over", "", R"(mv "$O" "$P")", "B", "2222222"},
    {"truncated and rewritten with the old time", "",
     R"(touch -r "$P" "$D/old" && truncate -s 0 "$P" && cat "$O" >> "$P" && touch -r "$D/old" "$P")", "B", "2222222"},
    {"written through a hard link", R"(ln "$P" "$D/link")", R"(cp "$O" "$D/link")", "B", "2222222"},
    {"bytes written in place, touch -r to the old time", "",
     R"(touch -r "$P" "$D/old" && dd if="$O" of="$P" conv=notrunc status=none && touch -r "$D/old" "$P")", "B",
     "2222222"},
    // Killed in the middle of its transaction, with pages already written to the file: the journal
    // it leaves is rolled back at the next read.
    {"a writer killed in its transaction", "",
     R"x((printf '%s\n' "attach '$O' as o;" "pragma main.cache_size=10;" "begin;" )x"
     R"x("insert into t (a) select substr(hex(randomblob(5)), 1, 10) from generate_series(1, 20000);" )x"
     R"x("update t set a = 'C';" "update main.ew_password_verifier set (salt, iterations, hash) = )x"
     R"x((select salt, iterations, hash from o.ew_password_verifier);" '.shell kill -9 $PPID' | sqlite3 "$P") )x"
     R"x(2>/dev/null; test -s "$P-journal" && test "$(stat -c %s "$P")" -gt 65536)x",
     "A", "1111111"},
    {"verifier changed", "",
     R"x(sqlite3 "$P" "attach '$O' as o; update ew_password_verifier set (salt, iterations, hash) = )x"
     R"x((select salt, iterations, hash from o.ew_password_verifier)")x",
     "A", "2222222"},
};

bool shell(const char* script, const QString& folder) {
  ::setenv("D", QFile::encodeName(folder).constData(), 1);
  ::setenv("P", QFile::encodeName(folder + "/question.mdb").constData(), 1);
  ::setenv("O", QFile::encodeName(folder + "/other.mdb").constData(), 1);
  return std::system(script) == 0;
}

// What the engine reads from the file on a handle of its own: the rows of t and the schema.
QString truth(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  QString out;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + '|';
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

QString rowsOf(Connection& c, const char* sql) {
  const Recordset rs = c.query(sql);
  QString out;
  for (int r = 0; r < rs.rowCount(); ++r) out += rs.value(r, 0).toText() + '|';
  return out;
}

constexpr const char* kRowsSql = "select a from t order by rowid";
constexpr const char* kSchemaSql =
    "select type || ' ' || name || ' ' || ifnull(sql, '') from sqlite_master order by rowid";

// One case in this process; what went wrong, empty when nothing did.
// `view`: the folder as this process sees it; `own`: as the other program does.
std::string runCase(const Change& change, const QString& view, const QString& own, bool whileOpen, bool later) {
  const QString p = view + "/question.mdb";
  try {
    if (later) Connection::open(jet(p, "1111111")).scalar(kRowsSql);
    {
      Connection c = Connection::open(jet(p, "1111111"));
      if (c.scalar(kRowsSql).toText() != "A") return "the file did not hold its first rows";
      if (whileOpen && !shell(change.script, own)) return "the change failed";
    }
    if (!whileOpen && !shell(change.script, own)) return "the change failed";
    const QString wrong = QString(change.password) == "1111111" ? "2222222" : "1111111";
    try {
      Connection::open(jet(p, wrong));
      return "opened with the password the file no longer has";
    } catch (const platform::RunError& e) {
      if (e.number() != errnum::WrongPassword)
        return "the old password failed otherwise: " + e.description().toStdString();
    }
    Connection c = Connection::open(jet(p, change.password));
    if (const QString rows = rowsOf(c, kRowsSql); rows != QString(change.rows) + '|')
      return "rows " + rows.toStdString();
    if (rowsOf(c, kSchemaSql) != truth(own + "/question.mdb", kSchemaSql)) return "the schema is another";
    // A write now keeps what the file holds.
    c.execute("insert into t (a) values ('new')");
    c.close();
    if (const QString rows = truth(own + "/question.mdb", kRowsSql); rows != QString(change.rows) + "|new|")
      return "after a write the file holds " + rows.toStdString();
    Connection::open(jet(p, change.password)).close();
  } catch (const platform::RunError& e) {
    return "failed: " + e.description().toStdString();
  }
  return {};
}

// The case in a process of its own that has not opened a database before.
std::string inNewProcess(const Change& change, const QString& view, const QString& own, bool whileOpen, bool later) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    const std::string why = runCase(change, view, own, whileOpen, later);
    const ssize_t written = ::write(fds[1], why.data(), why.size());
    ::_exit(written == static_cast<ssize_t>(why.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the case's process failed " + why;
  return why;
}

// The two files of every case, made once by a process of its own: this one never opens a database.
void makeFiles(const QString& folder) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      for (auto [name, password, value] : {std::tuple{"question.mdb", "1111111", "A"}, {"other.mdb", "2222222", "B"}}) {
        Connection c = Connection::create(folder + "/" + name, password, verifier::kFixtureIterations);
        c.execute("create table t (a varchar(10))");
        c.execute("insert into t (a) values (?)", {QString(value)});
      }
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every change, during a connection and after it, on the process's first connection and a later.
// `view` and `own` are one folder seen by this process and by the other program.
void runTable(const QString& view, const QString& own) {
  QTemporaryDir made;
  makeFiles(made.path());
  int n = 0;
  for (const Change& change : kChanges)
    for (bool whileOpen : {true, false})
      for (bool later : {false, true}) {
        const QString name = QString::number(++n);
        ASSERT_TRUE(QDir(own).mkdir(name));
        for (const char* file : {"question.mdb", "other.mdb"})
          ASSERT_TRUE(QFile::copy(made.path() + "/" + file, own + "/" + name + "/" + file));
        ASSERT_TRUE(shell(change.setup, own + "/" + name));
        EXPECT_EQ(inNewProcess(change, view + "/" + name, own + "/" + name, whileOpen, later), "")
            << change.name << (whileOpen ? ", while a connection is open" : ", after the connection closed")
            << (later ? ", a later connection" : ", the process's first connection");
      }
}

}  // namespace

TEST(DbFileChanges, NextOpenSeesTheFileAsItIsNowOnALocalDisk) {
  QTemporaryDir dir;
  runTable(dir.path(), dir.path());
}

// tmpfs keeps its stamps and inode numbers in ways of its own.
TEST(DbFileChanges, NextOpenSeesTheFileAsItIsNowOnTmpfs) {
  QTemporaryDir dir(QStringLiteral("/dev/shm/db-file-change-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  struct statfs fs;
  ASSERT_EQ(::statfs(QFile::encodeName(dir.path()).constData(), &fs), 0);
  ASSERT_EQ(static_cast<unsigned long>(fs.f_type), 0x01021994ul) << "/dev/shm is not a tmpfs";
  runTable(dir.path(), dir.path());
}

// Another client writes the folder behind the mount; this process opens through the mount.
TEST(DbFileChanges, NextOpenSeesTheFileAsItIsNowOnAFuseMount) {
  testsupport::FuseMount mount;
  ASSERT_TRUE(mount.mounted());
  runTable(mount.view(), mount.own());
}
