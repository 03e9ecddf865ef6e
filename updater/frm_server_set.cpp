/*
 * Passes the server address between the text box and the model. Form_Load has to follow
 * construction, because the constructor leaves the box empty; the button copies the text into the
 * model before running the model's own handler. A RunError from either ends the program.
 */
#include "updater/frm_server_set.h"

#include "platform/current_error.h"
#include "updater/launch.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmServerSet::frmServerSet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmServerSet"));
  setWindowTitle(QStringLiteral("服务器设置"));
  setModal(true);
  txtUrl = new QLineEdit;
  txtUrl->setObjectName(QStringLiteral("txtUrl"));
  txtUrl->setMinimumWidth(320);
  Command1 = new QPushButton(QStringLiteral("确定"));
  Command1->setObjectName(QStringLiteral("Command1"));
  // Keeps the dialog from making this its default button, which Enter in the address box would
  // press.
  Command1->setAutoDefault(false);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("服务器地址：")));
  row->addWidget(txtUrl, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(Command1, 0, Qt::AlignRight);
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

void frmServerSet::Form_Load() {
  try {
    model_.Form_Load();
  } catch (const platform::RunError& e) {
    updater::endWithError(e);
  }
  txtUrl->setText(model_.txtUrl);
}

void frmServerSet::Command1_Click() {
  model_.txtUrl = txtUrl->text();
  try {
    model_.Command1_Click();
  } catch (const platform::RunError& e) {
    updater::endWithError(e);
  }
}

void frmServerSet::closeEvent(QCloseEvent* e) {
  // While the model is running, the close is refused and Form_Unload is not called.
  if (model_.running()) {
    e->ignore();
    return;
  }
  model_.Form_Unload();
}

// Escape arrives here and not in closeEvent, so the same test is needed. QDialog::reject is not
// called, so this override does not hide the dialog itself.
void frmServerSet::reject() {
  if (!model_.running()) model_.Form_Unload();
}
