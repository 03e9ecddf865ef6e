#include "tool/shell/client_reset.h"

#include "common/ini_file.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/ui.h"
#include "tool/shell/module1_paths.h"

#include <optional>

namespace shell {

void ResetClient() {
  using platform::db::Connection;
  platform::err().clear();
  // Every step runs even after an earlier one failed; the message tells whether any did.
  std::optional<Connection> db;
  platform::step([&] { db.emplace(Connection::open(Module1::GetQuestionDbConnStr(""))); });
  if (db) {
    for (const char* table : {"versionq", "exam", "result", "rule", "question", "template"})
      platform::step([&] { db->execute(QStringLiteral("delete from ") + QLatin1String(table)); });
  }
  // A missing client.ini is no failure: the writer creates nothing and its result is not read.
  for (const char* key : {"proid", "proname", "unitno", "unitname"})
    Module1::WriteIniValue(Module1::ClientIniPath(), "initInfo", QLatin1String(key), QString());
  platform::step([&] {
    if (db) db->close();
  });
  if (!platform::err().isSet()) platform::ui().msg("客户端重置完成", "重置客户端", platform::MsgIcon::Information);
  else platform::ui().msg("客户端重置失败，请检查是否存在未关闭文件", "重置客户端", platform::MsgIcon::Critical);
}

}  // namespace shell
