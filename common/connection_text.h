#pragma once
// The one form of the connection text every database of both programs is opened with.
#include <QString>

namespace common {

// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=PATH;Jet OLEDB:Database Password=PW;admin",
// with the configured database password.
QString JetConnectionString(const QString& path);
// The same with an explicit password.
QString JetConnectionStringWith(const QString& path, const QString& password);

}  // namespace common

namespace Module1 {

// project.mdb of the application folder for "", else the path unchanged.
QString GetProjectDbConnStr(const QString& path);

}  // namespace Module1
