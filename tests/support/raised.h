#pragma once
// The number of the RunError a statement raises; 0 when it raises none.
#include "platform/current_error.h"

#include <cstdint>
#include <functional>

namespace testsupport {

inline int32_t raisedNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::RunError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace testsupport
