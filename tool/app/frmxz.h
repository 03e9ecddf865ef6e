#pragma once
// The folder picker: a drive list, a folder tree, OK and Cancel. OK writes the chosen folder
// into the main window's box that pstrbz names.
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QPushButton;
class QTimer;
class QTreeView;
class Frmbfhf;

class Frmxz : public QDialog {
  Q_OBJECT
public:
  explicit Frmxz(Frmbfhf* owner);

  // Names the box OK fills: "stuBakFile" (Txtfile) or "stuGenFile" (txtGenPath).
  QString pstrbz;

  QComboBox* Drive1;
  QTreeView* Dir1;
  QPushButton* Command1;
  QPushButton* Command2;

  // The mount points of the real filesystems, "/" first.
  static QStringList driveList();

  void Drive1_Change();
  void Command1_Click();
  void Command2_Click();

  // The folder the list shows as its current one.
  QString currentFolder() const;
  // Highlights a folder in the list (as one click does).
  void highlight(const QString& path);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void showFolder(const QString& path);

  Frmbfhf* owner_;
  QFileSystemModel* model_;
  QString drive_;    // the drive the list shows
  QString current_;  // the list's current folder
  QTimer* follow_;   // scrolls to the current folder once the model's changes have settled
  bool following_ = true;
};
