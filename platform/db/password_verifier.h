#pragma once
// The database password of a file: a salted PBKDF2-HMAC-SHA256 verifier kept in a table of the
// file itself, and the process's cache of the (verifier, password) pairs that matched.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>
#include <set>

namespace platform::db::verifier {

constexpr const char* kTable = "ew_password_verifier";

// The derivation's rounds of the files we write: installations, and the test fixtures, whose
// cheap count is chosen here at build time. A file carrying any other count is refused before
// any derivation, so an outside file cannot set the cost of opening it.
constexpr int kIterations = 200000;
constexpr int kFixtureIterations = 1000;
constexpr bool isOwnCount(int iterations) { return iterations == kIterations || iterations == kFixtureIterations; }

struct Record {
  QByteArray salt;
  int iterations = 0;
  QByteArray hash;
};

// Makes a record for a new file (random salt) and remembers the pair as verified; throws
// std::invalid_argument for a count that is not one of ours.
Record make(const QString& password, int iterations);
// True when the password fits the record; derives the key only for a pair not yet verified.
// A record with a count that is not ours throws RunError (the engine's general failure).
bool matches(const Record& record, const QString& password);

uint64_t derivations();

// Digests of the (record, password) pairs that matched; the password itself is not kept.
struct KnownPairs {
  std::mutex mutex;
  std::set<QByteArray> digests;
};
// The set matches and make use: this copy's own, or the one given to useKnownPairs.
KnownPairs* knownPairs();
void useKnownPairs(KnownPairs* pairs);

}  // namespace platform::db::verifier
