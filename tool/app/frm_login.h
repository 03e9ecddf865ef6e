#pragma once
// The first window of the tool: asks for the login password and hands over to the main window.
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class Frmbfhf;

class frmLogin : public QWidget {
  Q_OBJECT
public:
  // makeMain creates the main window after a right password.
  explicit frmLogin(std::function<Frmbfhf*()> makeMain, QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Text1;
  QPushButton* Cmdok;
  QPushButton* Cmdcancel;

  void Form_Load();
  // Shows the window and runs Form_Load once the window has been painted: its upkeep (a key
  // derivation among it) then costs no time before the staff see the window. A press of OK
  // that comes first runs it before the password check.
  void ShowThenLoad();
  // Runs before a typed character reaches Text1.
  void Text1_KeyPress(int keyAscii);
  void Cmdok_Click();
  void Cmdcancel_Click();

  // The main window shown by the last right password, or null.
  Frmbfhf* mainWindow() const { return main_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  std::function<Frmbfhf*()> makeMain_;
  Frmbfhf* main_ = nullptr;
  bool loadPending_ = false;
  void runPendingLoad();
};
