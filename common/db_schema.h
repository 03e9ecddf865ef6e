#pragma once
// Every table and column of the local databases that the two programs read or write, in one
// place: the candidate database question.mdb of both installation layouts, the file database
// Filedata.dat and the client database project.mdb. Installations (the template
// initdb/question.mdb), the demo and the tests build their databases from it.
//
// Types chosen once for what the exam client leaves open: test ids and every time are text
// (times "yyyy/MM/dd HH:mm:ss", `jdg_date` "yyyy/mm/dd"), Yes/No columns are integers holding
// -1 and 0, points are reals, counts and kinds integers.
#include <QString>

#include <vector>

namespace platform::db {
class Connection;
}

namespace common::schema {

enum class Database { Question, FileData, Project };
enum class Layout { Platform, Item };

enum class Type { Id, Text, Memo, Integer, Double, YesNo, Binary };

struct Column {
  const char* name;
  Type type;
  int length = 0;  // Text: the most characters it holds
  bool notNull = false;
  const char* defaultSql = nullptr;  // the default as an SQL literal
};

struct Table {
  const char* name;
  Database database;
  bool platform;  // question.mdb: made in the platform layout
  bool item;      // question.mdb: made in the item layout
  bool upkeep;    // made by the tool's own log upkeep, not by the exam client
  std::vector<Column> columns;

  const Column* column(const QString& name) const;  // without regard to case
};

const std::vector<Table>& tables();
const Table* find(const QString& name);  // without regard to case

// "question.mdb", "Filedata.dat", "project.mdb"
QString fileName(Database database);

// The tables the exam client makes in that database (the layout matters for question.mdb only).
std::vector<const Table*> tablesOf(Database database, Layout layout);

// The table's "create table" statement, written for Jet as the system writes its DDL.
QString createStatement(const Table& table);

// Makes the tables of a database on an open connection.
void createTables(platform::db::Connection& connection, Database database, Layout layout);

// Makes a new protected database file holding the empty tables.
void createDatabase(const QString& path, Database database, Layout layout, const QString& password);
// The same with another cost of the password check (tests make many files).
void createDatabase(const QString& path, Database database, Layout layout, const QString& password,
                    int verifierIterations);

}  // namespace common::schema
