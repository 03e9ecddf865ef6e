#pragma once
// The process-wide record of the last error. Most features run their steps "ignoring errors
// statement by statement" and test this record where it matters; services report through it.
#include <QString>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace platform {

// Numbers of the run-time errors the system names.
namespace errnum {
constexpr int32_t InvalidProcedureCall = 5;
constexpr int32_t Overflow = 6;
constexpr int32_t SubscriptOutOfRange = 9;
constexpr int32_t DivisionByZero = 11;
constexpr int32_t TypeMismatch = 13;
constexpr int32_t FileNotFound = 53;
constexpr int32_t FileAlreadyOpen = 55;
constexpr int32_t DiskFull = 61;
constexpr int32_t PermissionDenied = 70;
constexpr int32_t PathFileAccess = 75;
constexpr int32_t PathNotFound = 76;
constexpr int32_t InvalidUseOfNull = 94;
constexpr int32_t Generic = 440;  // an error of the platform that has no number of its own
}  // namespace errnum

// The exception a failing operation throws.
class RunError : public std::exception {
public:
  RunError(int32_t number, QString description, QString source = {})
      : number_(number),
        description_(std::move(description)),
        source_(std::move(source)),
        what_(description_.toStdString()) {}
  int32_t number() const noexcept { return number_; }
  const QString& description() const noexcept { return description_; }
  const QString& source() const noexcept { return source_; }
  const char* what() const noexcept override { return what_.c_str(); }

private:
  int32_t number_;
  QString description_;
  QString source_;
  std::string what_;
};

class CurrentError {
public:
  int32_t number() const { return number_; }
  const QString& description() const { return description_; }
  const QString& source() const { return source_; }
  bool isSet() const { return number_ != 0; }
  void set(int32_t number, const QString& description, const QString& source = {});
  void set(const RunError& e) { set(e.number(), e.description(), e.source()); }
  void clear();

private:
  int32_t number_ = 0;
  QString description_;
  QString source_;
};

// The one record of the process (the UI thread uses it).
CurrentError& err();

// Runs one statement; a failure goes into the current error and the caller goes on.
// Returns true when the statement ran without error.
template <class F>
bool step(F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const RunError& e) {
    err().set(e);
  } catch (const std::exception& e) {
    err().set(errnum::Generic, QString::fromLocal8Bit(e.what()));
  }
  return false;
}

// Throws the error as a RunError.
[[noreturn]] void raise(int32_t number, const QString& description, const QString& source = {});

// The run-time errors whose text never varies: each throws its number with the system's text.
[[noreturn]] void raiseInvalidProcedureCall(const QString& source = {});  // "Invalid procedure call or argument"
[[noreturn]] void raiseOverflow(const QString& source = {});              // "Overflow"
[[noreturn]] void raiseSubscriptOutOfRange(const QString& source = {});   // "Subscript out of range"
[[noreturn]] void raiseDivisionByZero(const QString& source = {});        // "Division by zero"
[[noreturn]] void raiseTypeMismatch(const QString& source = {});          // "Type mismatch"
[[noreturn]] void raiseInvalidUseOfNull(const QString& source = {});      // "Invalid use of Null"

}  // namespace platform
