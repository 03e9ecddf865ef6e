/*
 * Joins path and password into the Jet connection text. The shorter forms supply the configured
 * password or the default project.mdb and end in the same function, so the text's form is decided
 * in one place.
 */
#include "common/connection_text.h"

#include "common/settings.h"
#include "platform/paths.h"

namespace common {

QString JetConnectionStringWith(const QString& path, const QString& password) {
  return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path +
         QStringLiteral(";Jet OLEDB:Database Password=") + password + QStringLiteral(";admin");
}

QString JetConnectionString(const QString& path) { return JetConnectionStringWith(path, Settings::databasePassword()); }

}  // namespace common

namespace Module1 {

QString GetProjectDbConnStr(const QString& path) {
  return common::JetConnectionString(path.isEmpty() ? platform::AppPaths::current().join("project.mdb") : path);
}

}  // namespace Module1
