/*
 * Holds the table definitions as data and turns them into SQL and database files. build() fills
 * one list that tables() keeps for the whole run; find and tablesOf hand out pointers into it.
 * createDatabase makes the file, then createTables picks the tables for the database and layout,
 * turns each into a statement and runs them with the indexes in one transaction. A new column or
 * table therefore needs an entry in build() only, while an index is listed apart in kIndexes.
 */
#include "common/db_schema.h"

#include "platform/db/database.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace common::schema {
namespace {

constexpr int kKey = 50;    // numbers and codes: candidate, exam, question, test id
constexpr int kTime = 50;   // time texts
constexpr int kName = 255;  // names and other short texts

// These helpers keep the table list short. Members they leave out take the defaults of Column:
// length 0, nulls allowed and no default value.
Column id(const char* n) { return {n, Type::Id}; }
Column key(const char* n) { return {n, Type::Text, kKey}; }
Column time(const char* n) { return {n, Type::Text, kTime}; }
Column name(const char* n) { return {n, Type::Text, kName}; }
Column memo(const char* n) { return {n, Type::Memo}; }
Column integer(const char* n) { return {n, Type::Integer}; }
Column real(const char* n) { return {n, Type::Double}; }
Column yesNo(const char* n) { return {n, Type::YesNo}; }
Column bytes(const char* n) { return {n, Type::Binary}; }
// The log table's columns, as its upkeep makes them.
Column logText(const char* n, int length, bool notNull = false) { return {n, Type::Text, length, notNull, "''"}; }
// The length is 0 because typeSql ignores it for Memo; it is given only to reach the members after
// it.
Column logMemo(const char* n) { return {n, Type::Memo, 0, false, "''"}; }

constexpr auto Q = Database::Question;

// One table a line, its columns beneath: kept as written.
// clang-format off
std::vector<Table> build() {
  // The three flags after the database are platform, item and upkeep, in that order. "template"
  // with true, false, false is made in the platform layout alone, "student" with false, true,
  // false in the item layout alone. Tables of the other two databases set both layout flags, so
  // the layout makes no difference there.
  return {
      // question.mdb
      {"result", Q, true, true, false,
       {id("rst_id"), key("stu_no"), key("qst_no"), key("exm_no"), memo("rst_asw"), real("rst_pnt"),
        real("exm_pnt"), yesNo("rst_judged"), integer("rst_upload"), name("rst_key"), name("thr_name"),
        real("rst_pnt1"), real("rst_pnt2"), real("rst_pnt3"), memo("rst_asw1"), memo("rst_asw2"),
        memo("rst_asw3")}},
      {"stu_exm", Q, true, true, false,
       {id("id"), key("stu_no"), key("exm_no"), integer("exm_type"), time("exm_starttime"), time("exm_endtime"),
        integer("exm_leftminutes"), time("exm_datetime"), integer("exm_uploaded"), real("exm_point")}},
      {"student0", Q, true, true, false,
       {id("id"), key("stu_no"), name("stu_name"), time("exam_starttime"), time("exam_endtime"), name("stu_sex"),
        name("unit_name"), name("test_type"), name("test_grade"), key("test_id"), real("stu_pnt"),
        name("pnt_key"), memo("judgeReport")}},
      {"student", Q, false, true, false,
       {key("stu_no"), name("police_no"), name("ptype_no"), name("pgrade_no"), name("birthday"),
        name("pos_level"), name("stu_unit_no"), name("stu_unit"), name("stu_sex")}},
      {"exam", Q, true, true, false,
       {key("exm_no"), name("exm_name"), integer("exm_type"), key("test_id"), key("exm_pointType"),
        integer("exm_pointLen"), time("jdg_date")}},
      {"question", Q, true, true, false,
       {key("qst_no"), key("exm_no"), key("test_id"), integer("qst_type"), memo("qst_asw"), real("qst_pnt"),
        integer("qst_itemnum"), name("qst_dir"), name("knowledge_no")}},
      {"qtype", Q, true, true, false, {integer("type_id"), name("type_name")}},
      {"template", Q, true, false, false, {key("exm_no"), integer("tpl_type"), real("tpl_point")}},
      {"version_t", Q, true, true, false,
       {key("test_id"), integer("test_time"), name("version"), integer("multipleType")}},
      {"versionq", Q, true, true, false, {key("test_id"), key("qst_no")}},
      {"rule", Q, true, true, false, {key("test_id"), integer("qst_type")}},
      {"userreg", Q, false, true, false, {key("unit_no")}},
      {"log", Q, false, true, true,
       {id("id"), logText("stu_no", 20), logText("log_time", 20, true), logMemo("log_cmt"), logText("log_err", 200),
        logText("qst_no", 20), logMemo("rst_asw"), logText("exm_no", 20), logText("test_id", 20)}},
      // Filedata.dat
      {"FileConTentS", Database::FileData, true, true, false,
       {key("qst_no"), name("filepath"), integer("file_type"), bytes("FileContent")}},
      // project.mdb
      {"computerInfo", Database::Project, true, true, false, {key("testroomno"), key("wsNo")}},
      {"system", Database::Project, true, true, false, {name("upserverurl"), time("indatetime")}},
      {"versions", Database::Project, true, true, false,
       {name("version"), name("updatetime"), memo("updatecmt"), key("versionT")}},
  };
}
// clang-format on

QString typeSql(const Column& c) {
  // The length matters for Text alone: key columns become varchar(50), names varchar(255). Id
  // brings its own primary key clause, so a table can have one such column at most.
  switch (c.type) {
    case Type::Id: return QStringLiteral("integer identity(1,1) primary key");
    case Type::Text: return QStringLiteral("varchar(%1)").arg(c.length);
    case Type::Memo: return QStringLiteral("text");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Double: return QStringLiteral("double");
    case Type::YesNo: return QStringLiteral("yesno");
    case Type::Binary: return QStringLiteral("longbinary");
  }
  // Reached only by a value outside the enum; a new Type needs its own case above, or its columns
  // get no SQL type.
  return {};
}

}  // namespace

// The pointer leads into this table's own vector and is valid as long as the table is; null means
// there is no such column.
const Column* Table::column(const QString& n) const {
  for (const Column& c : columns)
    if (n.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

const std::vector<Table>& tables() {
  // Built on the first call, once even if several threads arrive together, and not changed
  // afterwards. That is why callers may keep pointers to its tables and columns.
  static const std::vector<Table> all = build();
  return all;
}

const Table* find(const QString& n) {
  for (const Table& t : tables())
    if (n.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0) return &t;
  return nullptr;
}

QString fileName(Database database) {
  switch (database) {
    case Database::Question: return QStringLiteral("question.mdb");
    case Database::FileData: return QStringLiteral("Filedata.dat");
    case Database::Project: return QStringLiteral("project.mdb");
  }
  return {};
}

std::vector<const Table*> tablesOf(Database database, Layout layout) {
  std::vector<const Table*> out;
  for (const Table& t : tables()) {
    // Upkeep tables are left out whatever their layout flags say, so createTables does not make
    // "log".
    if (t.database != database || t.upkeep) continue;
    // For question.mdb the platform layout gets "template" but not "student" or "userreg", and the
    // item layout the reverse. The order of build() is kept.
    if (layout == Layout::Platform ? t.platform : t.item) out.push_back(&t);
  }
  return out;
}

// Column definitions follow the order of the list, and names go in unquoted. For "qtype" the
// result is CREATE TABLE qtype (type_id integer, type_name varchar(255)).
QString createStatement(const Table& table) {
  QStringList defs;
  for (const Column& c : table.columns) {
    QString def = QString::fromLatin1(c.name) + ' ' + typeSql(c);
    // NOT NULL comes before the default, as in "log_time", the one column of the list that has
    // both.
    if (c.notNull) def += QStringLiteral(" NOT NULL");
    if (c.defaultSql) def += QStringLiteral(" default ") + QString::fromLatin1(c.defaultSql);
    defs << def;
  }
  return QStringLiteral("CREATE TABLE %1 (%2)").arg(QString::fromLatin1(table.name), defs.join(QStringLiteral(", ")));
}

// The judging looks up a candidate's row of an exam and its question once per question: without
// these indexes every lookup reads the whole table.
struct Index {
  const char* name;
  const char* table;
  const char* columns;
};
// The column order matters: the first index serves lookups by stu_no, by stu_no and exm_no, or by
// all three, but not by qst_no alone. Table names must be spelled exactly as in build(), since
// createTables compares them with regard to case.
constexpr Index kIndexes[] = {{"result_stu_exm_qst", "result", "stu_no, exm_no, qst_no"},
                              {"question_qst", "question", "qst_no"}};

void createTables(platform::db::Connection& connection, Database database, Layout layout) {
  // Outside the try block: if the transaction cannot be started, there is nothing to roll back.
  connection.execute(QStringLiteral("BEGIN"));
  try {
    const std::vector<const Table*> made = tablesOf(database, layout);
    for (const Table* t : made) connection.execute(createStatement(*t));
    // An index is made only if its table was made in this call, so Filedata.dat and project.mdb
    // get none. The tables must exist by now, hence the separate loop.
    for (const Index& i : kIndexes)
      for (const Table* t : made)
        if (QLatin1String(t->name) == QLatin1String(i.table))
          connection.execute(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                 .arg(QLatin1String(i.name), QLatin1String(i.table), QLatin1String(i.columns)));
    // Inside the try block, so a failing commit is rolled back as well.
    connection.execute(QStringLiteral("COMMIT"));
  } catch (...) {
    // A rollback that fails too is swallowed, so that the caller sees the first error, which is
    // the one that tells what went wrong.
    try {
      connection.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {}
    throw;
  }
}

void createDatabase(const QString& path, Database database, Layout layout, const QString& password) {
  createDatabase(path, database, layout, password, platform::db::Connection::kVerifierIterations);
}

void createDatabase(const QString& path, Database database, Layout layout, const QString& password,
                    int verifierIterations) {
  // Outside the try block: if create itself throws, no file is removed, so whatever was at the
  // path is not deleted from here.
  platform::db::Connection c = platform::db::Connection::create(path, password, verifierIterations);
  try {
    createTables(c, database, layout);
  } catch (...) {
    // The connection is closed before its file is removed. A failure thus leaves no half-made
    // database that a later run could take for a complete one.
    c.close();
    QFile::remove(QFileInfo(path).absoluteFilePath());
    throw;
  }
}

}  // namespace common::schema
