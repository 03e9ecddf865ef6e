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

// An archiver at `relative` that appends its arguments (one "[arg]" each) and its RAR variable
// to `log`, runs the real one, then does `after` (shell text; "" for nothing), then ends with
// the real one's status.
inline void installRecordingArchiver(const testsupport::TempApp& app, const QString& relative, const QString& log,
                                     const QString& after = {}) {
  const QString to = app.path(relative);
  QDir().mkpath(QFileInfo(to).absolutePath());
  QFile::remove(to);
  const QString script = QStringLiteral(R"(#!/bin/sh
{ printf 'args:'; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\nRAR=%s\n' "$RAR"; } >> '%1'
'%2' "$@"
status=$?
%3
exit $status
)");
  testsupport::writeFile(to, script.arg(log, QStringLiteral(EW_STAGE_DIR "/rar.exe"), after).toUtf8());
  QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeUser);
}

// Flips a byte in the data of an entry of a stored archive (its name is in the clear), so the
// entry fails its checksum while the others still extract.
inline bool damageEntry(const QString& archive, const QByteArray& entryName) {
  QByteArray bytes = testsupport::readFile(archive);
  const qsizetype at = bytes.indexOf(entryName);
  const qsizetype target = at + entryName.size() + 500;  // past the header's records
  if (at < 0 || target >= bytes.size()) return false;
  bytes[target] = static_cast<char>(bytes[target] ^ 0x5a);
  testsupport::writeFile(archive, bytes);
  return true;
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
