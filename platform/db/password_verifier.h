#pragma once
// The database password of a file: a salted PBKDF2-HMAC-SHA256 verifier kept in a table of the
// file itself, and the process's cache of the (verifier, password) pairs that matched.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace platform::db::verifier {

constexpr const char* kTable = "ew_password_verifier";

struct Record {
  QByteArray salt;
  int iterations = 0;
  QByteArray hash;
};

// Makes a record for a new file (random salt) and remembers the pair as verified.
Record make(const QString& password, int iterations);
// True when the password fits the record; derives the key only for a pair not yet verified.
bool matches(const Record& record, const QString& password);

uint64_t derivations();

}  // namespace platform::db::verifier
