#pragma once
// The main window of the maintenance tool: seven tabs, the OK button that runs the selected
// tab's operation, the pickers and the reset button. The window is thin: each member reads its
// boxes, calls the feature code with plain values and writes back what it returns; the window
// variables that the operations update (state) are passed by reference.
#include "tool/handin/handin_state.h"
#include "tool/shell/busy.h"

#include <QString>
#include <QWidget>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;

class Frmbfhf : public QWidget {
  Q_OBJECT
public:
  explicit Frmbfhf(QWidget* parent = nullptr);
  ~Frmbfhf() override;

  // The one main window of the process (the last one created), or null.
  static Frmbfhf* current();

  // Window variables shared by the operations: the web server's address, the candidate of the
  // running hand-in or restore, the FTP connection of the latest FTP hand-in.
  handin::WindowState state;
  QString& gcWeb = state.gcWeb;
  QString& gcstrStuNo = state.gcstrStuNo;

  // Controls, named as the window's controls.
  QTabWidget* SSTab1;
  QLabel* Label10;
  QLineEdit* upStuBakNo;
  QLabel* lab1;
  QLineEdit* upWsNow;
  QLabel* lab2;
  QComboBox* comWsNew;
  QLabel* Label3;
  QLineEdit* txtStuNo;
  QLabel* Label4;
  QLineEdit* Txtfile;
  QPushButton* Command1;
  QLabel* Label5;
  QLineEdit* txtBackupFile;
  QPushButton* Command2;
  QLabel* Label6;
  QLineEdit* txtUploadFile;
  QPushButton* Command4;
  QLabel* Label7;
  QTableView* DataGrid1;
  QLabel* Label9;
  QLineEdit* stuGenNo;
  QLabel* Label8;
  QLineEdit* txtGenPath;
  QPushButton* cmdGenczkt;
  QLabel* lbl7;
  QLineEdit* txtFilePath;
  QPushButton* btnChooseFile;
  QPushButton* Command3;
  QPushButton* Command5;
  QPushButton* btnRestoreClient;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* TextStuno;

  // The default folder of the output boxes ($HOME/TMP).
  static QString defaultOutputFolder();

  void Form_Load();
  void LoadCurrentCandidate(int16_t quiet);
  void SSTab1_Click(int previousTab);
  void Command3_Click();
  void Command5_Click();
  void Command1_Click();
  void cmdGenczkt_Click();
  void Command2_Click();
  void btnChooseFile_Click();
  void btnRestoreClient_Click();
  void Command4_Click();
  virtual void Label7_Click();

  void LoadWorkstationList();
  int16_t GetExamShowScore(const QString& testId);

  // Members nothing calls.
  QString UploadByBrowser(const QString& address, const QByteArray& postData, const QString& boundary);
  void Wait(int seconds, const QString& text);
  bool PostCheckTestQx(const QString& stuNo, const QString& examNo, const QString& testId);

  // The operations of OK (each reports its own messages).
  virtual void ChangeCandidateWorkstation();
  virtual void BackupCandidateData(QString outputFolder);
  virtual void RestoreCandidateData(QString backupFile);
  virtual void HandInCandidateFile(QString handInFile);
  virtual void GenerateAnswerMaterial(QString stuNo, QString targetFolder);
  virtual void BuildSecondJudgeFile(QString handInFile);

  // True while an operation runs anywhere in the process: OK, the pickers, the link, the reset
  // button, user tab changes and closing are ignored.
  bool isBusy() const { return shell::IsBusy(); }
  using BusyScope = shell::BusyScope;

protected:
  // The open-file dialog: the chosen path, "" when cancelled.
  virtual QString chooseOpenFile(const QString& filter);
  // The folder picker, modal; fills the box that pstrbz names.
  virtual void showFolderPicker(const QString& pstrbz);
  // The problem-report dialog, shown without waiting.
  virtual void showProblemReport();

  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void fillScoreGrid();
  void pickFile(const QString& filter, QLineEdit* box);

  QStandardItemModel* scores_;
  bool label7Pressed_ = false;
};
