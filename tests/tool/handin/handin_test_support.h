#pragma once
// An application folder for hand-in tests: client.ini, settings, the archiver, and a candidate
// database unpacked into tmp/.
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/db/database.h"
#include "platform/db/password_verifier.h"
#include "tests/support/temp_app.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFileInfo>

#include <QFile>

namespace handintest {

inline constexpr const char* kDbPassword = "7654321";

inline void installArchiver(const testsupport::TempApp& app, const QString& relative = "rar.exe") {
  const QString to = app.path(relative);
  QDir().mkpath(QFileInfo(to).absolutePath());
  QFile::remove(to);
  QFile::copy(QStringLiteral(EW_STAGE_DIR "/rar.exe"), to);
  QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeUser);
}

inline void baseFolder(const testsupport::TempApp& app, const QByteArray& ini) {
  app.write("client.ini", ini);
  common::Settings::setValue("DatabasePassword", kDbPassword);
}

// A question.mdb of the layout at `path`, with the statements run on it.
inline void makeDb(const QString& path, common::schema::Layout layout, const QStringList& inserts = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  common::schema::createDatabase(path, common::schema::Database::Question, layout, kDbPassword,
                                 platform::db::verifier::kFixtureIterations);
  auto c = platform::db::Connection::openFile(path, kDbPassword);
  for (const QString& sql : inserts) c.execute(sql);
}

inline const QString kLookupPage = QStringLiteral("/InteractData/XmlGetLocalServerInfo.aspx");

// The lookup's reply naming a hand-in server for room R1, class C2.
inline QByteArray lookupReply(const QString& url, const QString& user = {}, const QString& pwd = {}) {
  return ("<?xml version=\"1.0\"?><root><error></error><testroomno>R1</testroomno><testclsno>C2</testclsno>"
          "<serverUrl>" + url + "</serverUrl><serverUser>" + user + "</serverUser><serverPwd>" + pwd +
          "</serverPwd></root>").toUtf8();
}

}  // namespace handintest
