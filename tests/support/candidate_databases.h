#pragma once
// The databases of a temporary application folder, made from the schema with a test password
// (header only: the test programs that use it link the schema through their libraries).
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/db/database.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFileInfo>

namespace testsupport {

inline constexpr const char* kTestDatabasePassword = "test-db-password";

// The candidate database of the folder's layout (redu/test1 or DAVU/test2), open.
inline platform::db::Connection makeCandidateDatabase(const TempApp& app, bool platformLayout) {
  using common::schema::Database;
  using common::schema::Layout;
  common::Settings::setValue("DatabasePassword", kTestDatabasePassword);
  const QString path = app.path(platformLayout ? "redu/test1/question.mdb" : "DAVU/test2/question.mdb");
  QDir().mkpath(QFileInfo(path).absolutePath());
  common::schema::createDatabase(path, Database::Question, platformLayout ? Layout::Platform : Layout::Item,
                                 kTestDatabasePassword, 1000);
  return platform::db::Connection::openFile(path, kTestDatabasePassword);
}

// project.mdb of the folder with these workstation numbers in computerInfo.
inline void makeProjectDatabase(const TempApp& app, const QStringList& wsNos) {
  using common::schema::Database;
  using common::schema::Layout;
  common::Settings::setValue("DatabasePassword", kTestDatabasePassword);
  const QString path = app.path("project.mdb");
  common::schema::createDatabase(path, Database::Project, Layout::Item, kTestDatabasePassword, 1000);
  auto c = platform::db::Connection::openFile(path, kTestDatabasePassword);
  for (const QString& ws : wsNos) c.execute("insert into computerInfo (testroomno, wsNo) values (?, ?)", {"101", ws});
}

}  // namespace testsupport
