#include "common/please_wait.h"

#include "common/blanks.h"
#include "common/program_build.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace {

// The window's design measures, in twips (15 to a pixel).
constexpr int twips(int t) { return t / 15; }
constexpr int kWidth = twips(4740), kHeight = twips(675);
constexpr int kLabelTop = twips(240), kLabelLeftAfterActivation = twips(600);
constexpr int kToolLabelLeft = twips(1020), kUpdaterLabelLeft = twips(780);

}  // namespace

QPointer<frmPleaseWait>& frmPleaseWait::slot() {
  static QPointer<frmPleaseWait> current;
  return current;
}

frmPleaseWait& frmPleaseWait::instance() {
  auto& s = slot();
  if (!s) s = new frmPleaseWait;
  return *s;
}

bool frmPleaseWait::IsLoaded() { return !slot().isNull(); }

void frmPleaseWait::Unload() {
  frmPleaseWait* w = slot();
  slot() = nullptr;
  if (!w) return;
  w->unsetCursor();
  w->hide();
  delete w;
}

frmPleaseWait::frmPleaseWait() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmPleaseWait"));
  const bool updater = common::programBuild() == common::ProgramBuild::Updater;
  resize(kWidth, kHeight);
  Label1 = new QLabel(kDefaultText, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont font = Label1->font();
  font.setPointSizeF(updater ? 10.5 : 9);
  font.setBold(updater);
  Label1->setFont(font);
  Label1->move(updater ? kUpdaterLabelLeft : kToolLabelLeft, kLabelTop);
  Label1->adjustSize();
  if (!updater) {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);
    connect(Timer1, &QTimer::timeout, this, &frmPleaseWait::Unload, Qt::QueuedConnection);
  }
  // Form_Load
  setWindowState(Qt::WindowNoState);
  setCursor(Qt::WaitCursor);
}

void frmPleaseWait::Show() {
  if (isVisible()) return;
  show();
  Form_Activate();  // the first activation comes with the show
  WaitExposed();
  PaintNow();
}

void frmPleaseWait::WaitExposed() {
  // A window is painted only once the window system has exposed it; the caller blocks right
  // after this, so the exposure is waited for here (bounded: a window system that never
  // exposes it must not hold up the work).
  QElapsedTimer t;
  t.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    if (isExposed() || t.elapsed() >= kExposeWaitMs) return;
    QThread::msleep(5);
  }
}

bool frmPleaseWait::isExposed() const {
  const QWindow* w = windowHandle();
  return w && w->isExposed();
}

void frmPleaseWait::SetWaitMessage(const QString& pcMsg) {
  const QString text = common::trimBlanks(pcMsg);
  if (text.isEmpty()) return;
  Label1->setText(text);
  Label1->adjustSize();
}

void frmPleaseWait::PaintNow() {
  if (!isVisible()) return;
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

void frmPleaseWait::Form_Activate() {
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
  Label1->adjustSize();
  resize(2 * Label1->x() + Label1->width(), height());
  Label1->move(kLabelLeftAfterActivation, Label1->y());
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect r = frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

void frmPleaseWait::changeEvent(QEvent* e) {
  // Later activations (after the user went to another window) run Form_Activate again.
  if (e->type() == QEvent::ActivationChange && isVisible()) {
    if (!isActiveWindow()) deactivated_ = true;
    else if (deactivated_) {
      deactivated_ = false;
      Form_Activate();
    }
  }
  QWidget::changeEvent(e);
}

void frmPleaseWait::closeEvent(QCloseEvent* e) {
  // Only Unload closes it; a close from the window system is refused.
  if (e->spontaneous()) e->ignore();
  else QWidget::closeEvent(e);
}

void frmPleaseWait::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().color(QPalette::Dark));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
