#pragma once
// The upgrade window's work: the start sequence, the server probe, the version check, the
// ranged download and the installation of the update package, and the start of the exam
// client. The window (frmUpgrade) shows these fields and calls changed() to refresh.
#include <QString>

#include <cstdint>
#include <functional>

namespace updater {

class Upgrade {
public:
  // Window variables.
  QString gcweb;
  QString item_id;
  QString strConnString;

  // Controls that hold state, and what the window shows.
  int checkStatus = 0;
  QString Text1, Text2, Text3;
  bool Label7Visible = false;  // red lamp
  bool Label8Visible = false;  // green lamp
  QString Label9 = QStringLiteral("正在测试服务器......");
  QString Label2;
  int ProgressBar1Max = 100;
  float ProgressBar1 = 0;
  float ProgressBar2 = 0;
  QString Command1Caption = QStringLiteral("进入系统");

  // Called after a field changed that the window shows.
  std::function<void()> changed;
  // Shows the server address dialog modally; in the program it never returns.
  std::function<void()> showServerSet;

  void Form_Load();
  void SyncServerUrlFromIni();
  // The update-and-start run; a press while one runs is ignored.
  void Command1_Click();
  bool running() const { return running_; }

  bool CheckSStatus(const QString& lcWEB);
  bool IfOnLine(const QString& lcWEB);
  bool CheckClientVersion();
  void DownloadUpdatePackage();
  bool InstallUpdatePackage(const QString& archivePath);

  // The chunk size of a package of that length.
  static int32_t ChunkSize(int32_t length);

private:
  void notify();
  bool running_ = false;
};

}  // namespace updater
