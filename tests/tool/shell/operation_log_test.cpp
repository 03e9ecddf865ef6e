/*
 * Runs the log table upkeep, the log writer and the field lookup against a real question database
 * built in a temporary application folder. A test makes its own ItemApp, brings the `log` table
 * into some state, calls the code and then opens the file again to read what was stored. The
 * current error is shared by test and code: EnsureLogTable clears it when all goes well and
 * WriteLog copies its description into log_err, so the order of set, clear and call matters.
 * WriteLog needs the table to exist, so EnsureLogTable runs first.
 */
#include "tool/shell/operation_log.h"
#include "common/connection_text.h"
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "tests/support/temp_app.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using platform::db::Connection;
using platform::db::Value;

namespace {

// The order counts: db.columns() is compared with these lists as a whole, so a column in another
// place fails the test.
const QStringList kFirstFive = {"id", "stu_no", "log_time", "log_cmt", "log_err"};
const QStringList kNine = kFirstFive + QStringList{"qst_no", "rst_asw", "exm_no", "test_id"};

// An application folder of the item layout with an empty live candidate database.
struct ItemApp {
  // Must stay above db: the initializer of db asks for the item path, which lies inside the
  // application folder that TempApp sets up.
  testsupport::TempApp app;
  QString db = Module1::GetItemQuestionDbPath();
  ItemApp() {
    // Has to match the password given to createDatabase below, because open() passes only the path
    // and leaves the password to the settings.
    common::Settings::setValue("DatabasePassword", "1357913");
    QDir().mkpath(QFileInfo(db).absolutePath());
    common::schema::createDatabase(db, common::schema::Database::Question, common::schema::Layout::Item, "1357913",
                                   1000);
    // Building the database may leave a current error behind; the tests start from none so that
    // what they see comes from the call under test.
    platform::err().clear();
  }
  Connection open() const { return Connection::open(common::JetConnectionString(db)); }
};

}  // namespace

TEST(EnsureLogTable, BringsEveryFormOfTheTableToNineColumns) {
  struct Case {
    const char* name;
    const char* setup;  // "" = no log table
    // Columns already there keep their place and the missing ones are appended. With exm_no as
    // sixth column the result is the first five, exm_no, then qst_no, rst_asw and test_id, not the
    // order of kNine.
    QStringList after;
  };
  const Case cases[] = {
      {"no table", "", kNine},
      {"first five",
       "create table log (id integer identity(1,1) primary key, stu_no varchar(20) default '', "
       "log_time varchar(20) NOT NULL default '', log_cmt text default '', log_err varchar(200) default '')",
       kNine},
      {"exm_no only",
       "create table log (id integer identity(1,1) primary key, stu_no varchar(20), "
       "log_time varchar(20), log_cmt text, log_err varchar(200), exm_no varchar(20))",
       kFirstFive + QStringList{"exm_no", "qst_no", "rst_asw", "test_id"}},
      {"all nine",
       "create table log (id integer identity(1,1) primary key, stu_no varchar(20), log_time varchar(20), "
       "log_cmt text, log_err varchar(200), qst_no varchar(20), rst_asw text, exm_no varchar(20), "
       "test_id varchar(20))",
       kNine},
  };
  for (const Case& c : cases) {
    ItemApp a;
    // Without a table there is nothing to insert into, so this case skips the old row here and the
    // check of it below. The block also closes the setup connection before the upkeep opens its
    // own.
    if (*c.setup) {
      Connection db = a.open();
      db.execute(c.setup);
      db.execute(
          "insert into log (stu_no, log_time, log_cmt, log_err) values ('S1', '2024/03/01 09:05:03', 'old', '')");
    }
    platform::err().set(999, "文件复制API错");  // cleared by the upkeep
    modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
    EXPECT_FALSE(platform::err().isSet()) << c.name << ": " << platform::err().description().toStdString();
    Connection db = a.open();
    EXPECT_EQ(db.columns("log"), c.after) << c.name;
    // The row written before the upkeep must come through unchanged: columns are added to the
    // existing table, which is not built anew and emptied.
    if (*c.setup) {
      const auto rs = db.query("select * from log");
      ASSERT_EQ(rs.rowCount(), 1) << c.name;
      EXPECT_EQ(rs.value(0, "log_cmt").toText(), "old");
      EXPECT_EQ(rs.value(0, "log_time").toText(), "2024/03/01 09:05:03");
      // Holds for the case with all nine columns too, since the insert names only four of them and
      // test_id has no default there.
      EXPECT_TRUE(rs.value(0, "test_id").isNull()) << c.name;  // an added column holds no value in old rows
    }
  }
}

// Separates two kinds of failure. A database that cannot be opened, for lack of the file or for a
// wrong password, throws; once it is open, failing statements only set the current error.
TEST(EnsureLogTable, OpenFailsToTheCallerAndLaterFailuresAreIgnored) {
  ItemApp a;
  // No database there: the caller gets the error, nothing is made.
  const QString missing = a.app.path("other/question.mdb");
  EXPECT_THROW(modAddTableOrFields::EnsureLogTable(common::JetConnectionString(missing)), platform::RunError);
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_THROW(modAddTableOrFields::EnsureLogTable(common::JetConnectionStringWith(a.db, "1357914")),
               platform::RunError);
  // A `log` that cannot be read or changed (a broken view): every statement fails, none escapes,
  // and the last failure stays current.
  a.open().execute("create view log as select * from nothere");
  EXPECT_NO_THROW(modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr("")));
  EXPECT_TRUE(platform::err().isSet());
  // The broken view is still in place, so the upkeep neither dropped it nor put a table in its
  // stead.
  EXPECT_EQ(a.open().scalar("select type from sqlite_master where name = 'log'").toText(), "view");
}

TEST(WriteLog, WritesOneRowWithTheCurrentErrorAndLeavesItCurrent) {
  ItemApp a;
  modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
  a.app.mkdir("redu");  // the platform layout in force: "" still means the item layout's database
  platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
  // Set after EnsureLogTable, which would have cleared it. WriteLog reads this description for
  // log_err and must leave number and text as they were.
  platform::err().set(999, "文件复制API错");
  Module1::WriteLog("S0001", "voziviz 考生's \"答题\"", "Q1", "A'B", "E01", "7", "");
  EXPECT_EQ(platform::err().number(), 999);
  EXPECT_EQ(platform::err().description(), "文件复制API错");
  // With no current error the second row gets an empty log_err.
  platform::err().clear();
  Module1::WriteLog("S0002", "voziviz 手动交卷成功", "", "", "", "", "");
  platform::err().set(5, QString(250, QChar(0x9519)));  // longer than log_err holds
  // Passes the path itself where the other calls pass an empty text; all three rows must land in
  // the same file.
  Module1::WriteLog("S0003", "x", "", "", "", "", a.db);
  platform::err().clear();
  platform::setFixedNow(std::nullopt);

  const auto rs = a.open().query("select * from log order by id");
  ASSERT_EQ(rs.rowCount(), 3);
  const QStringList first = {
      "1", "S0001", "2024/03/01 09:05:03", "voziviz 考生's \"答题\"", "文件复制API错", "Q1", "A'B", "E01", "7"};
  // Walks both lists by index, so `first` has to keep its nine values in the order of kNine.
  for (int i = 0; i < kNine.size(); ++i) EXPECT_EQ(rs.value(0, kNine[i]).toText(), first[i]) << kNine[i].toStdString();
  // An absent error is stored as empty text and not as null, which toText alone might not tell
  // apart.
  EXPECT_EQ(rs.value(1, "log_err").type(), Value::Type::Text);
  EXPECT_EQ(rs.value(1, "log_err").toText(), "");
  EXPECT_EQ(rs.value(1, "qst_no").toText(), "");
  // The 250 characters are cut to the 200 that log_err holds. Only the error text is cut; the next
  // test shows that other fields which are too long make the call fail.
  EXPECT_EQ(rs.value(2, "log_err").toText(), QString(200, QChar(0x9519)));
}

TEST(WriteLog, FailuresGoToTheCallerWithoutARow) {
  ItemApp a;
  // No log table yet.
  EXPECT_THROW(Module1::WriteLog("S1", "c", "", "", "", "", ""), platform::RunError);
  modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
  struct Case {
    QString stuNo, qstNo, exmNo, testId;
  };
  // Each case makes just one field 21 characters long, one more than the 20 allowed, so a missing
  // check on a single field shows up.
  const Case tooLong[] = {{QString(21, '1'), "", "", ""},
                          {"S1", QString(21, 'q'), "", ""},
                          {"S1", "", QString(21, 'e'), ""},
                          {"S1", "", "", QString(21, '7')}};
  for (const Case& c : tooLong) {
    try {
      Module1::WriteLog(c.stuNo, "c", c.qstNo, "", c.exmNo, c.testId, "");
      ADD_FAILURE() << "written";
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), platform::db::errnum::TooLong);
    }
  }
  // The failure travels only in the exception; WriteLog does not also make it the current error.
  EXPECT_FALSE(platform::err().isSet());
  EXPECT_THROW(Module1::WriteLog("S1", "c", "", "", "", "", a.app.path("none.mdb")), platform::RunError);
  EXPECT_FALSE(QFileInfo::exists(a.app.path("none.mdb")));
  // Counts over all the failed calls above: none of them left a row, not even a partly filled one.
  EXPECT_EQ(a.open().scalar("select count(*) from log").toInt(), 0);
  Module1::WriteLog(QString(20, '1'), "c", "", "", "", "", "");  // exactly the limit
  EXPECT_EQ(a.open().scalar("select count(*) from log").toInt(), 1);
}

TEST(RecordsetHasField, ComparesNamesInUpperCase) {
  ItemApp a;
  Connection db = a.open();
  // The condition is false for every row, so the result is empty but still carries its two column
  // names, which is all the lookup needs.
  const auto rs = db.query("select exm_no, exm_pointType from exam where 0");
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"exm_pointtype", true},  {"EXM_POINTTYPE", true}, {"exm_no", true}, {"exm_pointLen", false}, {"", false},
      {"exm_pointType ", false}};
  for (const Case& c : cases) EXPECT_EQ(Module1::RecordsetHasField(c.name, rs), c.found) << c.name;
  // A default recordset has no columns, and the lookup answers false instead of failing.
  EXPECT_FALSE(Module1::RecordsetHasField("exm_no", platform::db::Recordset()));
}
