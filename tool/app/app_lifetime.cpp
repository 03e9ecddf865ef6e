/*
 * Switches off Qt's own quitting and watches the close events of the whole application instead; a
 * marked window's close queues a check that quits when no marked window is visible.
 */
#include "tool/app/app_lifetime.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {
constexpr const char* kProperty = "vozivizKeepsRunning";
}

AppLifetime::AppLifetime(QObject* parent) : QObject(parent) {
  QApplication::setQuitOnLastWindowClosed(false);
  qApp->installEventFilter(this);
}

// The mark is a dynamic property; a widget without it reads as false.
void AppLifetime::keepsRunning(QWidget* w) { w->setProperty(kProperty, true); }

bool AppLifetime::noWindowLeft() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->property(kProperty).toBool() && w->isVisible()) return false;
  return true;
}

bool AppLifetime::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Close && watched->isWidgetType() && watched->property(kProperty).toBool()) {
    // Decided after the close has run: a window that refused to close is still visible.
    QTimer::singleShot(0, qApp, [] {
      if (noWindowLeft()) QCoreApplication::quit();
    });
  }
  return QObject::eventFilter(watched, e);
}
