/*
 * Drives the timer behind the waits; starting, stopping and resetting all zero the shared count,
 * so they affect other waits too.
 */
#include "tool/transfer/ctimeout.h"

#include "tool/transfer/mftp_support.h"

CTimeout::~CTimeout() { StopTimer(); }

void CTimeout::StartTimer() {
  if (timerId_ > 0) MFtpSupport::timerSource().KillTimer(timerId_);
  MFtpSupport::setCount(0);
  timerId_ = MFtpSupport::timerSource().SetTimer(1000);
  running_ = true;
}

void CTimeout::StopTimer() {
  MFtpSupport::setCount(0);
  if (timerId_ > 0) MFtpSupport::timerSource().KillTimer(timerId_);
  running_ = false;
}

bool CTimeout::Timeout() {
  // Strictly greater: a value of 30 times out at count 31.
  if (timeoutValue_ < MFtpSupport::count()) {
    StopTimer();
    return true;
  }
  return false;
}

void CTimeout::Reset() { MFtpSupport::setCount(0); }
