/*
 * Gives the system's local time unless a fixed time is set, which then holds until replaced or
 * reset with nullopt.
 */
#include "platform/clock.h"

namespace platform {
namespace {
std::optional<QDateTime>& fixedSlot() {
  static std::optional<QDateTime> fixed;
  return fixed;
}
}  // namespace

QDateTime now() {
  const auto& fixed = fixedSlot();
  return fixed ? *fixed : QDateTime::currentDateTime();
}

void setFixedNow(std::optional<QDateTime> fixed) { fixedSlot() = std::move(fixed); }

}  // namespace platform
