#pragma once
// The server address dialog: one address box and "确定". Closing it ends the program.
#include "updater/server_set.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

class frmServerSet : public QDialog {
  Q_OBJECT
public:
  explicit frmServerSet(QWidget* parent = nullptr);

  void Form_Load();
  updater::ServerSet& model() { return model_; }

  QLineEdit* txtUrl;
  QPushButton* Command1;

protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

private:
  void Command1_Click();
  updater::ServerSet model_;
};
