#pragma once
// When the tool ends: after the last of its own windows (login, main window, problem-report
// dialog) has closed. Message boxes and pickers do not count, and a window that is only hidden
// on its way to the next one does not end the program.
#include <QObject>

class QWidget;

class AppLifetime : public QObject {
  Q_OBJECT
public:
  explicit AppLifetime(QObject* parent = nullptr);

  // Marks a window whose closing may end the program.
  static void keepsRunning(QWidget* w);
  // True when none of the marked windows is visible.
  static bool noWindowLeft();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};
