#include "updater/frm_upgrade.h"

#include "platform/current_error.h"
#include "updater/frm_server_set.h"
#include "updater/launch.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace {

// Returns the pointer with its own type, so that a widget can be created, named and assigned in
// one expression.
template <class T>
T* named(T* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// The lamps hold the probe's state; like the other state controls they lie outside the window's
// visible part.
QLabel* lamp(QWidget* parent, const char* name, const char* colour) {
  auto* l = named(new QLabel(parent), name);
  // A square of 12 pixels at -40 ends at -28, so it stays out of sight even when refresh() makes
  // it visible.
  l->setGeometry(-40, -40, 12, 12);
  l->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(colour)));
  l->hide();
  return l;
}

}  // namespace

frmUpgrade::frmUpgrade(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmUpgrade"));
  setWindowTitle(QStringLiteral("客户端升级程序"));
  checkStatus = named(new QCheckBox(this), "checkStatus");
  Text1 = named(new QLineEdit(this), "Text1");
  Text2 = named(new QLineEdit(this), "Text2");
  Text3 = named(new QLineEdit(this), "Text3");
  List1 = named(new QListWidget(this), "List1");
  List1->addItem(QStringLiteral("----------服务器列表--------------"));
  for (QWidget* w : std::initializer_list<QWidget*>{checkStatus, Text1, Text2, Text3, List1}) w->hide();
  Label7 = lamp(this, "Label7", "#ff0000");
  Label8 = lamp(this, "Label8", "#00ff00");
  Label9 = named(new QLabel, "Label9");
  Label2 = named(new QLabel, "Label2");
  ProgressBar1 = named(new QProgressBar, "ProgressBar1");
  ProgressBar2 = named(new QProgressBar, "ProgressBar2");
  Command1 = named(new QPushButton, "Command1");

  auto* grid = new QGridLayout(this);
  auto* status = new QHBoxLayout;
  status->addWidget(new QLabel(QStringLiteral("服务器状态：")));
  status->addWidget(Label9, 1);
  grid->addLayout(status, 0, 0, 1, 2);
  grid->addWidget(Label2, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("下载进度：")), 2, 0);
  grid->addWidget(ProgressBar1, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("升级进度：")), 3, 0);
  grid->addWidget(ProgressBar2, 3, 1);
  grid->addWidget(Command1, 4, 1, Qt::AlignRight);
  grid->addWidget(new QLabel(QStringLiteral("升级期间请勿关闭计算机")), 5, 0, 1, 2);
  resize(420, 200);

  model_.changed = [this] { refresh(); };
  model_.showServerSet = [this] {
    frmServerSet dialog(this);
    dialog.Form_Load();
    // This window is not shown yet, so the dialog cannot be placed over it: the screen's middle.
    dialog.adjustSize();
    dialog.move(screen()->availableGeometry().center() - dialog.rect().center());
    dialog.exec();
  };
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  refresh();
}

void frmUpgrade::refresh() {
  checkStatus->setChecked(model_.checkStatus == 1);
  Text1->setText(model_.Text1);
  Text2->setText(model_.Text2);
  Text3->setText(model_.Text3);
  Label7->setVisible(model_.Label7Visible);
  Label8->setVisible(model_.Label8Visible);
  Label9->setText(model_.Label9);
  Label2->setText(model_.Label2);
  // The range goes first because QProgressBar ignores a value outside it: with an old maximum of
  // 100, a value of 150 would be lost although the new maximum is 200.
  ProgressBar1->setRange(0, model_.ProgressBar1Max);
  ProgressBar1->setValue(static_cast<int>(model_.ProgressBar1));
  // This bar keeps Qt's default range of 0 to 100, and the cast drops the fraction, so 99.9 shows
  // as 99.
  ProgressBar2->setValue(static_cast<int>(model_.ProgressBar2));
  Command1->setText(model_.Command1Caption);
}

void frmUpgrade::Form_Load() {
  try {
    model_.Form_Load();
  } catch (const platform::RunError& e) {
    updater::endWithError(e);
  }
}

void frmUpgrade::Command1_Click() {
  try {
    model_.Command1_Click();
  } catch (const platform::RunError& e) {
    updater::endWithError(e);
  }
}

void frmUpgrade::closeEvent(QCloseEvent* e) {
  if (model_.running()) {
    e->ignore();
    return;
  }
  e->accept();
  // The wait dialog of the start-up must not keep the program alive. Closed with the update
  // still pending, the installation failed: a launcher sees it in the exit status.
  QCoreApplication::exit(model_.checkStatus == 1 ? 1 : 0);
}
