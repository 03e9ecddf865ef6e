/*
 * Runs SQL statements against a new database in a temporary folder and checks what is stored, what
 * comes back and which error number a refused statement raises. Each test builds its own Db, so
 * ids start at 1 and tables do not carry over between tests. Values go in as bound parameters or
 * as literals, come back through a Recordset, and are read by row and field name. Refused
 * statements go through raisedNumber, which yields 0 when nothing was raised, or through a catch
 * where the description matters too.
 */
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "tests/support/raised.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace platform::db;

namespace {

// The order of the members matters: dir must exist before c creates its file there, and since
// members are destroyed in reverse, the connection goes before the folder is removed.
struct Db {
  QTemporaryDir dir;
  Connection c = Connection::create(dir.filePath("q.mdb"), "", 1000);
};

using testsupport::raisedNumber;

}  // namespace

TEST(DbStatement, NullIsNotTheEmptyText) {
  Db db;
  db.c.execute("create table t (id integer identity(1,1) primary key, a varchar(10), b text, n double)");
  // Value() is stored as null, while "" is stored as text of length zero; the checks on row 0 tell
  // the two apart.
  db.c.execute("insert into t (a, b, n) values (?, ?, ?)", {Value(), "", Value()});
  db.c.execute("insert into t (a, b, n) values (?, ?, ?)", {QString(), "x", 0.5});
  const Recordset rs = db.c.query("select * from t order by id");
  // An ASSERT, since the reads below index rows 0 and 1.
  ASSERT_EQ(rs.rowCount(), 2);
  EXPECT_TRUE(rs.value(0, "a").isNull());
  EXPECT_EQ(rs.value(0, "b").type(), Value::Type::Text);
  EXPECT_EQ(rs.value(0, "b").toText(), "");
  EXPECT_EQ(rs.value(1, "A").type(), Value::Type::Text);  // a null QString is the empty text
  EXPECT_TRUE(rs.value(0, "n").isNull());
  // A double of 0.5 turns into text without the leading zero.
  EXPECT_EQ(rs.value(1, "N").toText(), ".5");
  // Row 0 holds null in a and row 1 the empty text, so each of these two queries must find exactly
  // one row; if null equalled '', one of them would find two or none.
  EXPECT_EQ(db.c.query("select * from t where a is null").rowCount(), 1);
  EXPECT_EQ(db.c.query("select * from t where a = ''").rowCount(), 1);
}

TEST(DbStatement, ParametersKeepTheirTextAndRowsTheirFields) {
  Db db;
  db.c.execute("create table t (id integer identity(1,1) primary key, a varchar(30), b text, bin longbinary, f yesno)");
  // Texts that break if they are pasted into the SQL instead of bound: quotes, a statement
  // separator, a backslash followed by n, and a lone question mark that must not count as another
  // placeholder.
  const QString texts[] = {"O'Brien", "it''s", "'; drop table t; --", "张三 李四", "考生“甲”\\n", "?", ""};
  // The blob ends in a zero byte, so handling it as a C string would lose that byte; for the empty
  // text the blob is this one byte alone.
  for (const QString& t : texts)
    db.c.execute("insert into t (a, b, bin, f) values (?, ?, ?, ?)",
                 {t, t, Value::blob(t.toUtf8() + QByteArray(1, '\0')), Value::yesNo(true)});
  const Recordset rs = db.c.query("select id, a as Name, b, bin, f from t order by id");
  // Fields come in the order of the select list, and an alias replaces the column name, spelled as
  // the query spells it.
  EXPECT_EQ(rs.fields(), QStringList({"id", "Name", "b", "bin", "f"}));
  ASSERT_EQ(rs.rowCount(), int(std::size(texts)));
  for (int r = 0; r < rs.rowCount(); ++r) {
    EXPECT_EQ(rs.value(r, "NAME").toText(), texts[r]);
    // Column 1 is Name, so reading by index and by name in another case must agree.
    EXPECT_EQ(rs.value(r, "name").toText(), rs.value(r, 1).toText());
    EXPECT_EQ(rs.value(r, "b").toText(), texts[r]);
    EXPECT_EQ(rs.value(r, "BIN").toBlob(), texts[r].toUtf8() + QByteArray(1, '\0'));
    // Yes is stored as -1, not 1, so code that compares with 1 would miss it.
    EXPECT_EQ(rs.value(r, "f").toInt(), -1);
    EXPECT_EQ(rs.value(r, "id").toInt(), r + 1);
  }
  // Text compares without regard to ASCII case, as under Jet.
  EXPECT_EQ(db.c.query("select * from t where a = ?", {"o'brien"}).rowCount(), 1);
  // Table and column names ignore case as well.
  EXPECT_EQ(db.c.scalar("select count(*) from T where B = ?", {"张三 李四"}).toInt(), 1);

  EXPECT_EQ(raisedNumber([&] { rs.value(0, "missing"); }), errnum::NoSuchField);
  // Rows run from 0 to rowCount() - 1, so rowCount() is the first index past the end.
  EXPECT_EQ(raisedNumber([&] { rs.value(rs.rowCount(), "id"); }), errnum::NoCurrentRecord);
  EXPECT_EQ(raisedNumber([&] { db.c.query("select * from t where id = ?"); }), errnum::NoValue);
  // Two statements in one call are refused as a whole: the count on the next line shows that the
  // delete before the semicolon did not run either.
  EXPECT_EQ(raisedNumber([&] { db.c.execute("delete from t; drop table t"); }), errnum::BadCommand);
  EXPECT_EQ(db.c.scalar("select count(*) from t").toInt(), int(std::size(texts)));
  // A result without rows still knows its fields.
  const Recordset none = db.c.query("select id, a from t where id < 0");
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.fields(), QStringList({"id", "a"}));
}

TEST(DbStatement, IdentityCountsUpAndLengthLimitsHold) {
  Db db;
  db.c.execute(
      " CREATE TABLE log (id integer identity(1,1) primary key,stu_no varchar(20) default '',"
      "log_time varchar(20) NOT NULL default '', log_cmt text default '', log_err varchar(200) default '') ");
  for (int i = 0; i < 3; ++i) db.c.execute("insert into log (stu_no) values (?)", {QString::number(i)});
  EXPECT_EQ(db.c.lastInsertId(), 3);
  const Recordset rs = db.c.query("select * from log order by id");
  for (int r = 0; r < 3; ++r) EXPECT_EQ(rs.value(r, "id").toInt(), r + 1);
  EXPECT_EQ(rs.value(0, "log_time").toText(), "");  // the default
  EXPECT_EQ(db.c.columns("LOG"), QStringList({"id", "stu_no", "log_time", "log_cmt", "log_err"}));
  // A deleted id is not given again.
  db.c.execute("delete from log where id = 3");
  // The highest id left is 2, so a number worked out from the remaining rows would be 3 again; the
  // counter has to be kept apart from them.
  db.c.execute("insert into log (stu_no) values ('x')");
  EXPECT_EQ(db.c.lastInsertId(), 4);

  struct Case {
    const char* column;
    int length;
    bool fits;
  };
  // Each varchar is tried at its limit and one past it; a text column has no such limit, even at
  // 70000.
  const Case cases[] = {{"stu_no", 20, true},
                        {"stu_no", 21, false},
                        {"log_err", 200, true},
                        {"log_err", 201, false},
                        {"log_cmt", 70000, true}};
  for (const Case& c : cases) {
    const QString sql = QString("insert into log (%1) values (?)").arg(c.column);
    // U+8003 takes three bytes in UTF-8, so 20 of them are 60 bytes and must still fit
    // varchar(20): the limit counts characters, not bytes.
    for (const QChar ch : {QChar('a'), QChar(0x8003)}) {  // letters and Chinese characters count alike
      const int32_t e = raisedNumber([&] { db.c.execute(sql, {QString(c.length, ch)}); });
      EXPECT_EQ(e, c.fits ? 0 : errnum::TooLong) << c.column << " " << c.length;
    }
  }
  try {
    db.c.execute("update log set stu_no = ?", {QString(21, 'x')});
    FAIL();
  } catch (const platform::RunError& e) {
    // The description has to name both the column and its limit.
    EXPECT_TRUE(e.description().contains("stu_no")) << e.what();
    EXPECT_TRUE(e.description().contains("20")) << e.what();
  }
  // Counts what was really stored, so an error raised only after the row was written would show
  // here.
  EXPECT_EQ(db.c.scalar("select count(*) from log where length(stu_no) > 20").toInt(), 0);
  // Bracketed names may hold a space. A varchar without a length takes 255 characters, as the
  // checks below show: 256 fail and 255 pass.
  db.c.execute("create table if not exists [short one] ([a b] char(3), c varchar)");
  // The limit holds for a literal inside the SQL too, not just for bound values.
  EXPECT_EQ(raisedNumber([&] { db.c.execute("insert into [short one] ([a b]) values ('abcd')"); }), errnum::TooLong);
  EXPECT_EQ(raisedNumber([&] { db.c.execute("insert into [short one] (c) values (?)", {QString(256, 'c')}); }),
            errnum::TooLong);
  EXPECT_EQ(
      raisedNumber([&] { db.c.execute("insert into [short one] ([a b], c) values ('abc', ?)", {QString(255, 'c')}); }),
      0);
}

TEST(DbStatement, AddedColumnsHoldNoValueInOldRows) {
  Db db;
  db.c.execute("create table log (id integer identity(1,1) primary key, stu_no varchar(20) default '')");
  db.c.execute("insert into log (stu_no) values ('old')");
  // The default applies to rows inserted from now on; the row already there gets null, not ''.
  db.c.execute("alter table log add column qst_no varchar(20) default ''");
  db.c.execute("alter table LOG add rst_asw text default ''");
  db.c.execute("insert into log (stu_no) values ('new')");
  const Recordset rs = db.c.query("select * from log order by id");
  EXPECT_TRUE(rs.value(0, "qst_no").isNull());
  EXPECT_TRUE(rs.value(0, "rst_asw").isNull());
  EXPECT_EQ(rs.value(0, "stu_no").toText(), "old");
  EXPECT_EQ(rs.value(1, "qst_no").type(), Value::Type::Text);
  EXPECT_EQ(rs.value(1, "qst_no").toText(), "");
  EXPECT_EQ(raisedNumber([&] { db.c.execute("insert into log (qst_no) values (?)", {QString(21, '1')}); }),
            errnum::TooLong);
  // A failing alter changes nothing.
  EXPECT_EQ(raisedNumber([&] { db.c.execute("alter table log add column qst_no varchar(20) default ''"); }),
            errnum::BadCommand);
  // id, stu_no and the two added columns; the refused duplicate adds no fifth.
  EXPECT_EQ(db.c.columns("log").size(), 4);
  EXPECT_TRUE(db.c.query("select * from log where id = 1").value(0, "qst_no").isNull());
}

TEST(DbStatement, YesNoFieldsAreNeverNullAndStartAsNo) {
  Db db;
  db.c.execute("create table t (id integer identity(1,1) primary key, a varchar(10), f yesno, g bit default -1)");
  db.c.execute("insert into t (a) values ('old')");
  // h and k arrive between the two inserts, so row 0 gets their 0 from the alter and row 1 from
  // its insert.
  db.c.execute("alter table t add column h yesno");
  db.c.execute("alter table t add k logical not null");
  db.c.execute("insert into t (a) values ('new')");
  const Recordset rs = db.c.query("select * from t order by id");
  ASSERT_EQ(rs.rowCount(), 2);
  for (int r = 0; r < 2; ++r) {
    for (const char* column : {"f", "h", "k"}) {
      EXPECT_EQ(rs.value(r, column).type(), Value::Type::Integer) << column << r;
      EXPECT_EQ(rs.value(r, column).toInt(), 0) << column << r;
    }
    EXPECT_EQ(rs.value(r, "g").toInt(), -1);
  }
  // Any error will do here, so the test does not fix its number.
  EXPECT_NE(raisedNumber([&] { db.c.execute("insert into t (a, f) values ('x', ?)", {Value()}); }), 0);
  EXPECT_NE(raisedNumber([&] { db.c.execute("update t set h = null"); }), 0);
}

TEST(DbStatement, ErrorNumbersAndNames) {
  Db db;
  db.c.execute("create table version_T (test_id varchar(50), version varchar(255))");
  EXPECT_TRUE(db.c.tableExists("version_t"));
  EXPECT_TRUE(db.c.tableExists("VERSION_T"));
  EXPECT_FALSE(db.c.tableExists("log"));
  // An unknown table gives an empty list of columns instead of an error.
  EXPECT_TRUE(db.c.columns("log").isEmpty());
  struct Case {
    const char* sql;
    int32_t number;
    const char* names;  // text the description holds
  };
  // An unknown column raises NoValue, the same number as a placeholder without a value. A table
  // that exists under another case still blocks the create, and the description spells the name as
  // the statement did.
  const Case cases[] = {
      {"select * from log", errnum::NoTable, "log"},
      {"select qst_no from version_t", errnum::NoValue, "qst_no"},
      {"create table VERSION_t (a integer)", errnum::BadCommand, "VERSION_t"},
      {"selec 1", errnum::BadCommand, ""},
      {"create table x (id integer identity(2,1) primary key)", errnum::BadCommand, "identity"},
      {"alter table version_t add column id integer identity(1,1)", errnum::BadCommand, "identity"},
  };
  for (const Case& c : cases) {
    try {
      db.c.execute(c.sql);
      // Unlike FAIL(), this lets the remaining cases run.
      ADD_FAILURE() << c.sql;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), c.number) << c.sql << ": " << e.what();
      EXPECT_TRUE(e.description().contains(c.names)) << e.what();
    }
  }
  db.c.close();
  EXPECT_EQ(raisedNumber([&] { db.c.query("select 1"); }), errnum::ClosedObject);
}
