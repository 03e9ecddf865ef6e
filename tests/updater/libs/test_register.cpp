// A component library for the registration tests: its entry returns at once, reports a
// failure, or blocks until the test releases it.
#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> mode{0};  // 0 done, 1 reports failure, 2 blocks until released
std::atomic<bool> released{false};
std::atomic<int> calls{0};
std::atomic<bool> finished{false};
}  // namespace

extern "C" {
void test_set_mode(int m) { mode = m; }
void test_release() { released = true; }
int test_calls() { return calls; }
int test_finished() { return finished ? 1 : 0; }
#ifndef NO_ENTRY
int DllRegisterServer(void) {
  ++calls;
  while (mode == 2 && !released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  finished = true;
  return mode == 1 ? 5 : 0;
}
#endif
}
