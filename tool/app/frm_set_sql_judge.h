#pragma once
// The SQL Server judging settings dialog: server and sa password, tested before they are saved.
// The judging opens it through the runner that install() sets.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmSetSQLJudge : public QDialog {
  Q_OBJECT
public:
  explicit frmSetSQLJudge(QWidget* parent = nullptr);

  // Makes this dialog, shown modally, the one the judging opens when the stored settings fail.
  static void install();

  void Command1_Click();  // OK: test, then save
  void Command2_Click();  // Cancel: ask, then close

  QLabel* Label1;
  QComboBox* Combo1;
  QLabel* Label2;
  QLineEdit* Text2;
  QPushButton* Command1;
  QPushButton* Command2;
};
