/*
 * Keeps one process-wide count that a repeating timer raises, and looks up a remote file's size. A
 * timer started through the current source calls TimerProc on each timeout; callers read and reset
 * the total with count and setCount. The size lookup shares nothing with the count: it lists the
 * remote folder through the connection and searches that list.
 */
#include "tool/transfer/mftp_support.h"

#include "platform/current_error.h"
#include "platform/ui.h"
#include "tool/transfer/cftp_connection.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>
#include <limits>
#include <memory>
#include <unordered_map>

namespace MFtpSupport {
namespace {

int16_t g_count = 0;

class EventLoopTimers final : public TimerSource {
public:
  int32_t SetTimer(int milliseconds) override {
    auto t = std::make_unique<QTimer>();
    t->setTimerType(Qt::PreciseTimer);
    t->setInterval(milliseconds);
    QObject::connect(t.get(), &QTimer::timeout, [] { TimerProc(); });
    t->start();
    const int32_t id = ++next_;
    timers_.emplace(id, std::move(t));
    return id;
  }
  // Erasing the entry destroys its QTimer, which also stops it; an id that is not in the map
  // changes nothing.
  void KillTimer(int32_t id) override { timers_.erase(id); }

private:
  int32_t next_ = 0;
  std::unordered_map<int32_t, std::unique_ptr<QTimer>> timers_;
};

TimerSource*& installed() {
  static TimerSource* s = nullptr;
  return s;
}

}  // namespace

int16_t count() { return g_count; }
void setCount(int16_t v) { g_count = v; }

void TimerProc() {
  // A timer left running stops counting at the top instead of wrapping round.
  if (g_count < std::numeric_limits<int16_t>::max()) ++g_count;
}

TimerSource& timerSource() {
  static EventLoopTimers real;
  TimerSource* s = installed();
  return s ? *s : real;
}

// Only the pointer is kept, so the source must outlive its use here. Ids belong to the source that
// issued them, so kill running timers before switching.
void setTimerSource(TimerSource* source) { installed() = source; }

int32_t GetFtpFileSize(CFtpConnection& connection, const QString& fileName, bool match) {
  int32_t result = -1;
  platform::step([&] {
    connection.setPassiveMode(true);
    auto files = std::make_shared<CFtpFiles>();
    if (!connection.EnumFiles(files)) {
      platform::ui().msg(QStringLiteral("错误：#") + QString::number(connection.FtpGetLastError()) + "\r\n\r\n" +
                             connection.GetFtpErrorDescription(),
                         {}, platform::MsgIcon::Exclamation, platform::MsgButtons::OkOnly);
      return;
    }
    for (const auto& entry : *files) {
      if (match && entry->FileName().toUpper() == fileName.toUpper()) {
        result = entry->FileSize();
        return;
      }
    }
  });
  return result;
}

}  // namespace MFtpSupport
