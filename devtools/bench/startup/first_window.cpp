// Preloaded into a program by the start-up benchmark: ends the program as soon as its first
// window is exposed, so that the program's run time is its time to the first window.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

class FirstWindow : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
      std::fflush(nullptr);
      _exit(0);
    }
    return false;
  }
};

void watchWindows() { QCoreApplication::instance()->installEventFilter(new FirstWindow); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchWindows)
