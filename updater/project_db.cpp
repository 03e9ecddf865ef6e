#include "updater/project_db.h"

#include "common/connection_text.h"
#include "platform/db/database.h"

namespace updater {

void StoreServerUrl(const QString& url, const std::optional<QString>& when) {
  platform::db::Connection c = platform::db::Connection::open(Module1::GetProjectDbConnStr(QString()));
  const bool empty = c.query(QStringLiteral("select * from system order by rowid")).isEmpty();
  const QString first = QStringLiteral(" where rowid = (select min(rowid) from system)");
  if (empty && when)
    c.execute(QStringLiteral("insert into system (upserverurl, indatetime) values (?, ?)"), {url, *when});
  else if (empty) c.execute(QStringLiteral("insert into system (upserverurl) values (?)"), {url});
  else if (when) c.execute(QStringLiteral("update system set upserverurl = ?, indatetime = ?") + first, {url, *when});
  else c.execute(QStringLiteral("update system set upserverurl = ?") + first, {url});
}

}  // namespace updater
