#pragma once
// The idle counter of the FTP waits: a one-second timer adds to one count of seconds that the
// whole process shares; a wait times out once the count passes `TimeoutValue`.
#include <cstdint>

class CTimeout {
public:
  CTimeout() = default;
  ~CTimeout();
  CTimeout(const CTimeout&) = delete;
  CTimeout& operator=(const CTimeout&) = delete;

  void StartTimer();
  void StopTimer();
  void setTimeoutValue(int16_t v) { timeoutValue_ = v; }
  int16_t TimeoutValue() const { return timeoutValue_; }
  bool Timeout();
  void Reset();

  // Whether a timer of this object runs (nested waits keep an outer one alive).
  bool running() const { return running_; }

private:
  int32_t timerId_ = 0;
  int16_t timeoutValue_ = 0;
  bool running_ = false;
};
