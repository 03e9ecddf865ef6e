#pragma once
// The server address dialog's work: the typed address is probed with the item code behind it
// and, when the server answers, stored without it; then the exam client starts.
#include <QString>

namespace updater {

class ServerSet {
public:
  QString txtUrl;

  void Form_Load();
  // Probes, saves and starts the exam client (the program ends); a failed probe leaves the
  // dialog open. A press while a probe runs is ignored.
  void Command1_Click();
  [[noreturn]] void Form_Unload();
  bool CheckSStatus(const QString& lcWEB);
  bool running() const { return running_; }

private:
  bool running_ = false;
};

}  // namespace updater
