#include "tool/shell/operation_log.h"

#include "platform/current_error.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/value_text.h"

namespace modAddTableOrFields {

void EnsureLogTable(const QString& connectionText) {
  platform::db::Connection db = platform::db::Connection::open(connectionText);
  auto& err = platform::err();
  err.clear();
  // The statements are the table's history: the first five columns, then four added later.
  platform::step([&] { db.probe(QStringLiteral("select * from log")); });
  if (err.isSet()) {
    err.clear();
    platform::step([&] {
      db.execute(
          QStringLiteral(" CREATE TABLE log (id integer identity(1,1) primary key,stu_no varchar(20) "
                         "default '',log_time varchar(20) NOT NULL default '', log_cmt text default '', "
                         "log_err varchar(200) default '') "));
    });
  }
  struct Added {
    const char* probe;
    const char* alter;
  };
  static const Added added[] = {
      {"select qst_no from log", "alter table log add column qst_no varchar(20) default ''"},
      {"select rst_asw from log", "alter table log add column rst_asw text default ''"},
      {"select exm_no from log", "alter table log add column exm_no varchar(20) default ''"},
      {"select test_id from log", "alter table log add column test_id varchar(20) default ''"},
  };
  // An error left by a statement counts against the next probe, as it always has.
  for (const Added& a : added) {
    platform::step([&] { db.probe(QString::fromLatin1(a.probe)); });
    if (err.isSet()) {
      err.clear();
      platform::step([&] { db.execute(QString::fromLatin1(a.alter)); });
    }
  }
}

}  // namespace modAddTableOrFields

namespace Module1 {

void WriteLog(const QString& stuNo, const QString& comment, const QString& qstNo, const QString& rstAsw,
              const QString& exmNo, const QString& testId, const QString& dbPath) {
  platform::db::Connection db = platform::db::Connection::open(GetItemQuestionDbConnStr(dbPath));
  WriteLog(db, stuNo, comment, qstNo, rstAsw, exmNo, testId);
}

void WriteLog(platform::db::Connection& db, const QString& stuNo, const QString& comment, const QString& qstNo,
              const QString& rstAsw, const QString& exmNo, const QString& testId) {
  constexpr int kErrLength = 200;
  QString logErr = platform::err().isSet() ? platform::err().description() : QString();
  // A long error description is cut to the column rather than losing the whole row.
  if (logErr.size() > kErrLength) {
    int cut = kErrLength;
    // The cut does not split a surrogate pair: if character 200 is the first half of one, both
    // halves go and 199 characters remain.
    if (logErr[cut - 1].isHighSurrogate()) --cut;
    logErr.truncate(cut);
  }
  // The eight values are bound by position, so their order must follow the column list.
  db.execute(QStringLiteral("insert into log (stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id) "
                            "values (?, ?, ?, ?, ?, ?, ?, ?)"),
             {stuNo, GetNowText(), comment, logErr, qstNo, rstAsw, exmNo, testId});
}

bool RecordsetHasField(const QString& fieldName, const platform::db::Recordset& rs) {
  // Both names are raised to upper case, so "stu_no" finds a field called "STU_NO".
  const QString wanted = fieldName.toUpper();
  for (const QString& f : rs.fields())
    if (f.toUpper() == wanted) return true;
  return false;
}

}  // namespace Module1
