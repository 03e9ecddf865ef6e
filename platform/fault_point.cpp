/*
 * Counts the steps passed and hands each number to an optional hook, both kept in atomics.
 */
#include "platform/fault_point.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<int64_t> g_passed{0};
std::atomic<FaultPointHook> g_hook{nullptr};

}  // namespace

void passFaultPoint(FaultStep step) {
  // fetch_add returns the count before the addition, so the first step gets 0 + 1 = 1 and
  // concurrent steps get different numbers.
  const int64_t number = g_passed.fetch_add(1, std::memory_order_relaxed) + 1;
  if (const FaultPointHook hook = g_hook.load(std::memory_order_acquire)) hook(number, step);
}

int64_t faultPointsPassed() { return g_passed.load(std::memory_order_relaxed); }

void setFaultPointHook(FaultPointHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace platform
