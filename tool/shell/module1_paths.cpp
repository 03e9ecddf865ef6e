#include "tool/shell/module1_paths.h"

#include "common/connection_text.h"
#include "common/ini_file.h"
#include "platform/paths.h"

#include <QFileInfo>

namespace Module1 {
namespace {

QString app(const QString& relative) { return platform::AppPaths::current().join(relative); }

QString orDefault(const QString& path, const QString& def) { return path.isEmpty() ? def : path; }

}  // namespace

QString ClientIniPath() { return app("client.ini"); }

QString GetItemId() {
  const QString id = ReadIniValue(ClientIniPath(), "initInfo", "item_id");
  // The item code names a folder: anything but a plain name counts as missing.
  if (id.isEmpty() || !platform::isPlainName(id)) return QStringLiteral("DAVU");
  return id;
}

QString GetProId() { return ReadIniValue(ClientIniPath(), "initInfo", "proid"); }

QString GetCzktRoot(const QString& mode) {
  // Modes "0" and "1" differ just in the closing slash, so a caller that appends a name must know
  // which of the two it asked for.
  const QString root = platform::joinPath(platform::AppPaths::current().driveRoot(), "CZKT");
  if (mode == "0") return root;
  if (mode == "1") return root + '/';
  return {};
}

common::schema::Layout CurrentLayout() {
  return QFileInfo(app("redu")).isDir() ? common::schema::Layout::Platform : common::schema::Layout::Item;
}

QString GetQuestionDbPath() { return app("redu/test1/question.mdb"); }
QString GetItemQuestionDbPath() { return app(GetItemId() + "/test2/question.mdb"); }

QString GetQuestionDbConnStr(const QString& path) {
  return common::JetConnectionString(orDefault(path, GetQuestionDbPath()));
}
QString GetItemQuestionDbConnStr(const QString& path) {
  // The default is worked out before orDefault tests the path, so client.ini is read here even
  // when the caller passes a path of its own. The same holds for the Filedata.dat text below.
  return common::JetConnectionString(orDefault(path, GetItemQuestionDbPath()));
}
QString GetFileDataDbConnStr(const QString& path) {
  return common::JetConnectionString(orDefault(path, app(GetItemId() + "/test2/Filedata.dat")));
}
QString GetTmpQuestionDbConnStr(const QString& path) {
  return common::JetConnectionString(orDefault(path, app("tmp/question.mdb")));
}

}  // namespace Module1
