#pragma once
// The problem-report dialog "备份说明": the staff type the candidate number and the problem, and
// OK packs and uploads the problem data. One instance serves every opening; closing it discards
// the text.
#include <QPointer>
#include <QWidget>

class QFrame;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class frmBakDes : public QWidget {
  Q_OBJECT
public:
  // The one instance, made hidden when there is none. Show it modeless; it deletes itself when
  // closed.
  static frmBakDes& instance();
  static bool IsLoaded();

  QLabel* labDes;
  QPlainTextEdit* txtDes;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QFrame* Line1;

  // The description as the system's text box holds it: lines joined by CR LF.
  QString description() const;

  // Shows it, centred on owner when it was not shown yet.
  void showCentredOn(const QWidget* owner);

  void btnOK_Click();
  void btnCancel_Click();

protected:
  void keyPressEvent(QKeyEvent* e) override;

private:
  frmBakDes();
  void setRunning(bool running);
  static QPointer<frmBakDes>& slot();
};
