#pragma once
// What the hand-in tests share beside the fixtures: a folder with no more than the hand-in
// needs, the web server's lookup of the hand-in server and its reply, and a hand-in file
// damaged in one entry.
#include "tests/fixtures/fixtures.h"
#include "tests/support/temp_app.h"

#include <QByteArray>
#include <QString>

namespace handintest {

// An application folder with its live candidate database only: no project.mdb, Filedata.dat or
// template database.
inline fixtures::AppOptions bareFolder() {
  return fixtures::AppOptions().withoutFileData().withoutProject().withoutTemplate();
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

inline const QString kLookupPage = QStringLiteral("/InteractData/XmlGetLocalServerInfo.aspx");

// The lookup's reply naming a hand-in server for room R1, class C2.
inline QByteArray lookupReply(const QString& url, const QString& user = {}, const QString& pwd = {}) {
  return ("<?xml version=\"1.0\"?><root><error></error><testroomno>R1</testroomno><testclsno>C2</testclsno>"
          "<serverUrl>" +
          url + "</serverUrl><serverUser>" + user + "</serverUser><serverPwd>" + pwd + "</serverPwd></root>")
      .toUtf8();
}

}  // namespace handintest
