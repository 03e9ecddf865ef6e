#pragma once
// The upgrade window: shows the server status, the run's message line and the two progress
// bars; its button runs the update or starts the exam client. The work is updater::Upgrade's.
#include "updater/upgrade.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class frmUpgrade : public QWidget {
  Q_OBJECT
public:
  explicit frmUpgrade(QWidget* parent = nullptr);

  // The start sequence; it returns only when the window is to be shown.
  void Form_Load();
  updater::Upgrade& model() { return model_; }

  QCheckBox* checkStatus;
  QLineEdit *Text1, *Text2, *Text3;
  QLabel *Label7, *Label8, *Label9, *Label2;
  QListWidget* List1;
  QProgressBar *ProgressBar1, *ProgressBar2;
  QPushButton* Command1;

protected:
  void closeEvent(QCloseEvent* e) override;

private:
  void refresh();
  void Command1_Click();
  updater::Upgrade model_;
};
