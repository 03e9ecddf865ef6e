#pragma once
// A login test against a SQL Server through the TDS client library. Server name and password
// travel as separate values (never spliced into a connection text); the TDS version is explicit
// and the login is bounded in time, so a server that accepts and then stays silent cannot hang
// the tool.
#include <QByteArray>
#include <QString>

namespace platform::tds {

struct LoginResult {
  bool ok = false;
  QString message;  // the client library's or the server's message text on failure
};

// Data-source forms of the system's settings: "host", "host,port", "(local)" and "." (this
// machine), "tcp:host[,port]", "host\instance". Returns the client library's server form.
QString toServerName(const QString& dataSource);

// Logs in to `database` and closes the connection again.
LoginResult testLogin(const QString& dataSource, const QString& user, const QString& password, const QString& database);

// The login time-out in seconds (15 unless a test shortens it).
int loginTimeoutSeconds();
void setLoginTimeoutSeconds(int seconds);

// The client library's file, libsybdb.so.5, loaded by the first login test (a failed load is the
// test's message); a test names a missing one.
void setLibrary(const QByteArray& file);

}  // namespace platform::tds
