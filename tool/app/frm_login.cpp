#include "tool/app/frm_login.h"

#include "platform/current_error.h"
#include "platform/ui.h"
#include "tool/app/frmbfhf.h"
#include "tool/shell/login.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

frmLogin::frmLogin(std::function<Frmbfhf*()> makeMain, QWidget* parent)
    : QWidget(parent), makeMain_(std::move(makeMain)) {
  setObjectName("frmLogin");
  setWindowTitle("程序登录");
  Label1 = new QLabel("请输入登录密码：", this);
  Label1->setObjectName("Label1");
  Text1 = new QLineEdit(this);
  Text1->setObjectName("Text1");
  Text1->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk.
  Text1->setStyleSheet("lineedit-password-character: 42");
  Cmdok = new QPushButton("确定", this);
  Cmdok->setObjectName("Cmdok");
  Cmdcancel = new QPushButton("取消", this);
  Cmdcancel->setObjectName("Cmdcancel");
  // Enter presses the button that has the focus, and only that one; Escape presses none.
  Cmdok->setAutoDefault(true);
  Cmdcancel->setAutoDefault(true);

  auto* g = new QGridLayout(this);
  g->addWidget(Label1, 0, 0, 1, 2);
  g->addWidget(Text1, 1, 0, 1, 2);
  auto* b = new QHBoxLayout;
  b->addStretch(1);
  b->addWidget(Cmdok);
  b->addWidget(Cmdcancel);
  g->addLayout(b, 2, 0, 1, 2);
  setFixedSize(320, 140);

  // The filter sees a key before Text1 does, which Text1_KeyPress relies on.
  Text1->installEventFilter(this);
  connect(Cmdok, &QPushButton::clicked, this, &frmLogin::Cmdok_Click);
  connect(Cmdcancel, &QPushButton::clicked, this, &frmLogin::Cmdcancel_Click);
}

void frmLogin::Form_Load() { shell::PrepareLogTable(); }

void frmLogin::ShowThenLoad() {
  loadPending_ = true;
  show();
}

void frmLogin::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // Queued behind this paint, so the painted window reaches the screen first.
  if (loadPending_) QTimer::singleShot(0, this, &frmLogin::runPendingLoad);
}

void frmLogin::runPendingLoad() {
  if (!loadPending_) return;
  loadPending_ = false;
  Form_Load();
}

void frmLogin::Text1_KeyPress(int) {
  // A selection is what the character replaces: a selected refused password is retyped whole.
  if (Text1->text().size() - Text1->selectionLength() > 6) Cmdok->setFocus(Qt::OtherFocusReason);
}

namespace {

// A key that types a character into the box, or Enter, which the box reports as one. Editing
// keys (Backspace, Delete, the arrows, Home and End, Ctrl+A, Ctrl+X) type nothing.
bool typesCharacter(const QKeyEvent& k) {
  if (k.key() == Qt::Key_Return || k.key() == Qt::Key_Enter) return true;
  if (k.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  return !k.text().isEmpty() && k.text().at(0).isPrint();
}

}  // namespace

bool frmLogin::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Text1 && e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // The character still goes into the box.
    if (typesCharacter(*k)) Text1_KeyPress(k->text().isEmpty() ? '\r' : k->text().at(0).unicode());
  }
  return QWidget::eventFilter(watched, e);
}

void frmLogin::Cmdok_Click() {
  runPendingLoad();
  shell::LoginCheck check = shell::LoginCheck::Mismatch;
  try {
    check = shell::CheckLoginPassword(Text1->text());
  } catch (const platform::RunError& e) {
    platform::ui().msg(e.description(), {}, platform::MsgIcon::Critical);
    return;
  }
  if (check == shell::LoginCheck::NotSet) {
    platform::ui().msg(QString::fromUtf16(shell::kNoLoginPassword), {}, platform::MsgIcon::Exclamation);
    return;
  }
  if (check != shell::LoginCheck::Match) {
    platform::ui().msg("密码错误！");
    // Back in the box with the refused text selected, so the next password replaces it.
    Text1->setFocus(Qt::OtherFocusReason);
    Text1->selectAll();
    return;
  }
  platform::ui().msg("请关闭所有答题文档后再进行相关的操作！");
  // Hidden, not closed, so that the program does not end before the main window shows.
  hide();
  main_ = makeMain_();
  main_->Form_Load();
  main_->show();
  deleteLater();
}

void frmLogin::Cmdcancel_Click() { close(); }
