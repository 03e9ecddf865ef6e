/*
 * Collects a server address and a password and passes both to modSetSqlJudge::SaveSettings when OK
 * is pressed. The dialog closes as accepted only if that call returns true; otherwise it stays
 * open with the entries intact. install() hands the judging code a callback that builds the dialog
 * on the stack and runs it, so nothing of it outlives one showing.
 */
#include "tool/app/frm_set_sql_judge.h"

#include "platform/ui.h"
#include "tool/judging/sql_judge_settings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

frmSetSQLJudge::frmSetSQLJudge(QWidget* parent) : QDialog(parent) {
  setObjectName("frmSetSQLJudge");
  setWindowTitle(QStringLiteral("SQLSERVER评分环境"));
  setModal(true);
  Label1 = new QLabel(QStringLiteral("SQL服务器地址："), this);
  Label1->setObjectName("Label1");
  Combo1 = new QComboBox(this);
  Combo1->setObjectName("Combo1");
  Combo1->setEditable(true);
  // A real text, not a placeholder: the provider takes an empty name for another server.
  Combo1->setEditText(QStringLiteral("请填写SQL服务器地址"));
  Label2 = new QLabel(QStringLiteral("sa密码："), this);
  Label2->setObjectName("Label2");
  Text2 = new QLineEdit(this);
  Text2->setObjectName("Text2");
  Text2->setEchoMode(QLineEdit::Password);
  Command1 = new QPushButton(QStringLiteral("确定(&O)"), this);
  Command1->setObjectName("Command1");
  // Without auto-default on either button, Enter in a box presses neither of them.
  Command1->setAutoDefault(false);
  Command2 = new QPushButton(QStringLiteral("取消(&C)"), this);
  Command2->setObjectName("Command2");
  Command2->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(Combo1, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(Text2, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Command1);
  buttons->addWidget(Command2);
  grid->addLayout(buttons, 2, 0, 1, 2);

  // The keyboard order starts at the password, then goes to the server box, OK and Cancel, unlike
  // the order on screen.
  setTabOrder(Text2, Combo1);
  setTabOrder(Combo1, Command1);
  setTabOrder(Command1, Command2);
  Text2->setFocus();

  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
}

void frmSetSQLJudge::install() {
  modSetSqlJudge::SetDialogRunner([] {
    frmSetSQLJudge dialog;
    // The result of exec() is dropped, so the runner does not tell its caller whether the user
    // saved or cancelled.
    dialog.exec();
  });
}

void frmSetSQLJudge::Command1_Click() {
  if (modSetSqlJudge::SaveSettings(Combo1->currentText(), Text2->text())) accept();
}

void frmSetSQLJudge::Command2_Click() {
  if (platform::ui().msg(QStringLiteral("SQLSERVER环境信息必须正确设置否则无法评分，退出？"),
                         QStringLiteral("SQLSERVER评分"), MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes)
    reject();
}
