#include "tool/app/frm_bak_des.h"

#include "tool/shell/busy.h"
#include "tool/workstation/problem_report.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

QPointer<frmBakDes>& frmBakDes::slot() {
  static QPointer<frmBakDes> one;
  return one;
}

frmBakDes& frmBakDes::instance() {
  if (!slot()) slot() = new frmBakDes;
  return *slot();
}

bool frmBakDes::IsLoaded() { return !slot().isNull(); }

frmBakDes::frmBakDes() : QWidget(nullptr, Qt::Window) {
  setObjectName("frmBakDes");
  // Qt deletes later, through the event loop, so btnOK_Click can still finish after its close().
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("备份说明");
  setFont(QFont("Tahoma"));
  labDes = new QLabel("        本功能用于备份上传存在问题考生的数据，请在下框中输入考生的考号及问题描述。", this);
  labDes->setObjectName("labDes");
  labDes->setWordWrap(true);
  txtDes = new QPlainTextEdit(this);
  txtDes->setObjectName("txtDes");
  Line1 = new QFrame(this);
  Line1->setObjectName("Line1");
  Line1->setFrameShape(QFrame::HLine);
  btnOK = new QPushButton("确 定", this);
  btnOK->setObjectName("btnOK");
  btnCancel = new QPushButton("关 闭", this);
  btnCancel->setObjectName("btnCancel");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labDes);
  layout->addWidget(txtDes, 1);
  layout->addWidget(Line1);
  layout->addLayout(buttons);
  resize(480, 300);

  connect(btnOK, &QPushButton::clicked, this, &frmBakDes::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &frmBakDes::btnCancel_Click);
}

QString frmBakDes::description() const {
  QString text = txtDes->toPlainText();
  // Two lines holding a and b give four characters: a, CR, LF, b.
  text.replace('\n', QStringLiteral("\r\n"));
  return text;
}

void frmBakDes::setRunning(bool running) {
  if (running) setCursor(Qt::WaitCursor);
  else unsetCursor();
  setEnabled(!running);
}

void frmBakDes::showCentredOn(const QWidget* owner) {
  // A window already on screen stays where the user moved it.
  if (!isVisible() && owner) {
    QRect r = frameGeometry();
    r.moveCenter(owner->frameGeometry().center());
    move(r.topLeft());
  }
  show();
  raise();
  activateWindow();
}

void frmBakDes::keyPressEvent(QKeyEvent* e) {
  // Esc is the close button, as in a dialog.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    btnCancel_Click();
    return;
  }
  QWidget::keyPressEvent(e);
}

void frmBakDes::btnOK_Click() {
  // Another window's operation may be pumping events: this one waits its turn.
  if (shell::IsBusy()) return;
  // Held until the function returns, so a nested press on this button ends at the check above.
  shell::BusyScope busy;
  const workstation::ReportEnd end =
      workstation::SendProblemReport(description(), [this](bool running) { setRunning(running); });
  if (end == workstation::ReportEnd::Close) close();
}

void frmBakDes::btnCancel_Click() { close(); }
