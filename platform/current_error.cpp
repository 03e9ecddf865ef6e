#include "platform/current_error.h"

namespace platform {

void CurrentError::set(int32_t number, const QString& description, const QString& source) {
  number_ = number;
  description_ = description;
  source_ = source;
}

void CurrentError::clear() {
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

}  // namespace platform
