// The Jet connection text: any text either parses or raises; a text built from a path and a
// password gives both back.
#include "common/connection_text.h"
#include "fuzz_check.h"
#include "platform/current_error.h"
#include "platform/db/database.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

const QString kMarker = QStringLiteral(";Jet OLEDB:Database Password=");

bool parses(const QString& text, QString* path, QString* password) {
  try {
    platform::db::parseConnectionText(text, path, password);
    return true;
  } catch (const platform::RunError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QString path = QString::fromUtf8(in.ConsumeRandomLengthString(200));
  const QString password = QString::fromUtf8(in.ConsumeRandomLengthString(40));
  const std::string rest = in.ConsumeRemainingBytesAsString();

  QString p, pw;
  if (parses(QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())), &p, &pw)) {
    // What a text parses into builds a text that parses into the same.
    QString p2, pw2;
    FUZZ_CHECK(parses(common::JetConnectionStringWith(p, pw), &p2, &pw2));
    FUZZ_CHECK(p2 == p && pw2 == pw);
  }

  const QString built = common::JetConnectionStringWith(path, password);
  if (password.contains(kMarker, Qt::CaseInsensitive)) return 0;  // the marker itself cannot be told apart
  FUZZ_CHECK(parses(built, &p, &pw));
  FUZZ_CHECK(p == path);
  FUZZ_CHECK(pw == password);
  return 0;
}
