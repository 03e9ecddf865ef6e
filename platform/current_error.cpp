/*
 * Holds the last error in one process-wide record and throws RunErrors. The two meet in step(),
 * which catches what raise throws and copies it into the record; raise alone leaves the record
 * untouched.
 */
#include "platform/current_error.h"

namespace platform {

void CurrentError::set(int32_t number, const QString& description, const QString& source) {
  number_ = number;
  description_ = description;
  source_ = source;
}

void CurrentError::clear() {
  // Zero is the value isSet() takes as no error.
  number_ = 0;
  description_.clear();
  source_.clear();
}

CurrentError& err() {
  static CurrentError record;
  return record;
}

void raise(int32_t number, const QString& description, const QString& source) {
  throw RunError(number, description, source);
}

// These helpers fix number and text, so a caller chooses only the source: raiseOverflow throws
// number 6 with the text "Overflow".
void raiseInvalidProcedureCall(const QString& source) {
  raise(errnum::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"), source);
}
void raiseOverflow(const QString& source) { raise(errnum::Overflow, QStringLiteral("Overflow"), source); }
void raiseSubscriptOutOfRange(const QString& source) {
  raise(errnum::SubscriptOutOfRange, QStringLiteral("Subscript out of range"), source);
}
void raiseDivisionByZero(const QString& source) {
  raise(errnum::DivisionByZero, QStringLiteral("Division by zero"), source);
}
void raiseTypeMismatch(const QString& source) { raise(errnum::TypeMismatch, QStringLiteral("Type mismatch"), source); }
void raiseInvalidUseOfNull(const QString& source) {
  raise(errnum::InvalidUseOfNull, QStringLiteral("Invalid use of Null"), source);
}

}  // namespace platform
