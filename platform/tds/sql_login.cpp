#include "platform/tds/sql_login.h"

#include "platform/lazy/lazy_library.h"

#include <sybdb.h>
#include <sybfront.h>

#include <mutex>

namespace platform::tds {
namespace {

int gLoginTimeout = 15;

// The TDS client library is loaded by the first login test, which few runs of the tool make.
// Each name below stands, in this file, for the library's function of that name (dbopen is
// the library's macro over tdsdbopen).
// A list of names, kept in columns.
// clang-format off
#define EW_TDS_FUNCTIONS(X)                                                                         \
  X(dbinit) X(dberrhandle) X(dbmsghandle) X(dbsetlogintime) X(dbsettime) X(dblogin) X(dbloginfree) \
  X(dbsetlname) X(dbsetlversion) X(tdsdbopen) X(dbclose)
// clang-format on
EW_TDS_FUNCTIONS(EW_LAZY_POINTER)

LazyLibrary& library() {
  static LazyLibrary l(QStringLiteral("the TDS client library"), "libsybdb.so.5", {EW_TDS_FUNCTIONS(EW_LAZY_SYMBOL)});
  return l;
}

// The handlers are process-wide in the client library; the tool logs in from the UI thread only.
QString* gMessage = nullptr;

int onError(DBPROCESS*, int, int, int, char* dberrstr, char* oserrstr) {
  // Keeps the first text, so a server message already stored by onMessage is not overwritten by
  // the library's generic error that follows it.
  if (gMessage && gMessage->isEmpty()) {
    *gMessage = QString::fromUtf8(dberrstr ? dberrstr : "");
    if (oserrstr && *oserrstr) *gMessage += QStringLiteral(" (") + QString::fromUtf8(oserrstr) + ')';
  }
  // Makes the failing library call return an error, which testLogin sees as a null connection;
  // INT_EXIT would end the program.
  return INT_CANCEL;
}

int onMessage(DBPROCESS*, DBINT msgno, int, int severity, char* msgtext, char*, char*, int) {
  // Severity above 10 is an error the server reports (a refused login among them); it is the
  // text staff need, so it replaces the library's generic one.
  if (gMessage && severity > 10) {
    *gMessage = QString::fromUtf8(msgtext ? msgtext : "");
    if (msgno) *gMessage += QStringLiteral(" (%1)").arg(msgno);
  }
  return 0;
}

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(onError);
    dbmsghandle(onMessage);
  });
}

}  // namespace

QString toServerName(const QString& dataSource) {
  QString s = dataSource.trimmed();
  if (s.startsWith(QStringLiteral("tcp:"), Qt::CaseInsensitive)) s = s.mid(4);
  QString port;
  const qsizetype comma = s.indexOf(',');
  if (comma >= 0) {
    port = s.mid(comma + 1).trimmed();
    s = s.left(comma).trimmed();
  }
  QString instance;
  const qsizetype slash = s.indexOf('\\');
  if (slash >= 0) {
    instance = s.mid(slash + 1);
    s = s.left(slash);
  }
  if (s.isEmpty() || s == "." || s.compare(QStringLiteral("(local)"), Qt::CaseInsensitive) == 0)
    s = QStringLiteral("127.0.0.1");
  if (!port.isEmpty()) return s + ':' + port;
  if (!instance.isEmpty()) return s + '\\' + instance;
  return s;
}

int loginTimeoutSeconds() { return gLoginTimeout; }
void setLoginTimeoutSeconds(int seconds) { gLoginTimeout = seconds; }
void setLibrary(const QByteArray& file) { library().setFile(file); }

LoginResult testLogin(const QString& dataSource, const QString& user, const QString& password,
                      const QString& database) {
  LoginResult result;
  if (const QString why = library().load(); !why.isEmpty()) {
    result.message = why;
    return result;
  }
  initOnce();
  QString message;
  gMessage = &message;
  dbsetlogintime(gLoginTimeout);
  dbsettime(gLoginTimeout);
  LOGINREC* login = dblogin();
  if (!login) {
    gMessage = nullptr;
    result.message = QStringLiteral("Out of memory");
    return result;
  }
  const QByteArray u = user.toUtf8(), p = password.toUtf8(), db = database.toUtf8();
  const QByteArray server = toServerName(dataSource).toUtf8();
  DBSETLUSER(login, u.constData());
  DBSETLPWD(login, p.constData());
  DBSETLAPP(login, "Voziviz");
  DBSETLCHARSET(login, "UTF-8");
  DBSETLDBNAME(login, db.constData());
  dbsetlversion(login, DBVERSION_74);
  DBPROCESS* proc = dbopen(login, server.constData());
  dbloginfree(login);
  gMessage = nullptr;
  if (proc) {
    dbclose(proc);
    result.ok = true;
  } else {
    result.message = message.isEmpty() ? QStringLiteral("Unable to connect") : message;
  }
  return result;
}

}  // namespace platform::tds
