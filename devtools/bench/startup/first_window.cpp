// Preloaded into a program by the start-up benchmark: ends the program as soon as its first
// window is exposed, so that the program's run time is its time to the first window. With
// EW_EXPECT_WINDOW set, that window must be the one of that name (a widget's window is named
// after the widget: "frmLoginWindow"): another one (an error box) ends the program with status 3
// after naming it on standard error.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class FirstWindow : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
      const char* expected = std::getenv("EW_EXPECT_WINDOW");
      const QByteArray name = watched->objectName().toUtf8();
      const bool right = !expected || name == expected;
      if (!right)
        std::fprintf(stderr, "first window: %s \"%s\"\n", name.constData(),
                     static_cast<QWindow*>(watched)->title().toUtf8().constData());
      std::fflush(nullptr);
      _exit(right ? 0 : 3);
    }
    return false;
  }
};

void watchWindows() { QCoreApplication::instance()->installEventFilter(new FirstWindow); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchWindows)
