#pragma once
// The FTP client's module: the shared count of seconds and its timer callback, the source of
// one-second timers (replaceable in tests), and the remote size check.
#include <QString>
#include <cstdint>

class CFtpConnection;

namespace MFtpSupport {

// The count of seconds shared by every CTimeout; it stops at 32767.
int16_t count();
void setCount(int16_t v);
// The timer callback: adds one second.
void TimerProc();

// Creates and kills the one-second timers that drive TimerProc.
class TimerSource {
public:
  virtual ~TimerSource() = default;
  virtual int32_t SetTimer(int milliseconds) = 0;  // > 0
  virtual void KillTimer(int32_t id) = 0;
};
TimerSource& timerSource();
// Null restores the event-loop timers.
void setTimerSource(TimerSource* source);

// The size of `fileName` in the connection's current remote folder, matched without regard to
// case while `match` is true; -1 when it is not listed or the listing fails (with a message).
int32_t GetFtpFileSize(CFtpConnection& connection, const QString& fileName, bool match);

}  // namespace MFtpSupport
