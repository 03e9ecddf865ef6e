#pragma once
// The wait dialog of both programs: one frameless, modeless window per program with one label,
// the hourglass over it. Callers show it (painted before the call returns, so it is visible
// while they block), set its text, and unload it when their work ends; it never closes by
// itself. The updater's variant differs in the label's place and font, and has no timer.
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class frmPleaseWait : public QWidget {
  Q_OBJECT
public:
  static inline const QString kDefaultText = QStringLiteral("正在生成，请等待......");

  // The one instance; loaded hidden, with the default text, when it is not loaded.
  static frmPleaseWait& instance();
  static bool IsLoaded();
  // Closes and discards the instance; the next use loads a fresh one.
  static void Unload();

  // Shows it modeless, waits (at most kExposeWaitMs) until the window system has exposed it, and
  // paints it; while it is shown, showing changes nothing.
  void Show();
  static constexpr int kExposeWaitMs = 500;
  // True when the window system shows the window (it can be painted).
  bool isExposed() const;
  // The trimmed text becomes the label's text unless it is empty.
  void SetWaitMessage(const QString& pcMsg);
  // Paints pending changes now (one pass of window events, no user input).
  void PaintNow();

  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;  // the tool's only: would unload the window, never started

protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  frmPleaseWait();
  void Form_Activate();
  void WaitExposed();

  bool deactivated_ = false;
  static QPointer<frmPleaseWait>& slot();
};
