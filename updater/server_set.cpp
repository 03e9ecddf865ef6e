/*
 * Lets the user replace the server address. Form_Load offers the stored one, and Command1_Click
 * probes the new one, saves it to project.mdb and client.ini and then hands over to the exam
 * client. Nothing is saved unless the probe was answered with XML.
 */
#include "updater/server_set.h"

#include "common/connection_text.h"
#include "common/ini_file.h"
#include "common/server_pages.h"
#include "platform/clock.h"
#include "platform/db/database.h"
#include "platform/exit.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "updater/launch.h"
#include "updater/mod_open.h"
#include "updater/project_db.h"
#include "updater/run_guard.h"

namespace updater {

void ServerSet::Form_Load() {
  platform::db::Connection c = platform::db::Connection::open(Module1::GetProjectDbConnStr(QString()));
  const platform::db::Recordset rs = c.query(QStringLiteral("select * from system order by rowid"));
  txtUrl = rs.isEmpty() ? QStringLiteral("http://") : rs.value(0, QStringLiteral("upserverurl")).toText();
}

bool ServerSet::CheckSStatus(const QString& lcWEB) {
  return modOpen::Probe(lcWEB, QLatin1String(common::pages::kCheckServerStatus)).answered;
}

void ServerSet::Command1_Click() {
  const RunGuard guard(running_);
  if (!guard.entered()) return;

  // Taken once, because the probe pumps events and txtUrl could change meanwhile: the address
  // stored is the one probed.
  const QString typed = txtUrl;
  const QString clientIni = platform::AppPaths::current().join(QStringLiteral("client.ini"));
  const QString itemId = Module1::ReadIniValue(clientIni, QStringLiteral("initInfo"), QStringLiteral("item_id"));
  // With item_id 7 the probe goes to typed/7. Only typed is stored, since Upgrade::Form_Load adds
  // the item code itself and would otherwise add it twice.
  const QString probe = itemId.isEmpty() ? typed : typed + '/' + itemId;
  if (!CheckSStatus(probe)) {
    platform::ui().msg(QStringLiteral("服务器地址连接失败，请重新输入！"));
    return;
  }
  StoreServerUrl(typed, platform::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
  // Needed besides the database: at its next start the updater copies a non-empty server value
  // from client.ini over upserverurl, so an old one here would undo the change.
  Module1::WriteIniValue(clientIni, QStringLiteral("initInfo"), QStringLiteral("server"), typed);
  platform::ui().msg(QStringLiteral("服务器地址设置成功，请重新登录！"));
  startExamClientAndEnd();
}

void ServerSet::Form_Unload() { platform::endProgram(0); }

}  // namespace updater
