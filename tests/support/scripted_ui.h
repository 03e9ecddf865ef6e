#pragma once
// A Ui for tests: answers boxes from a queue (the default button when the queue is empty) and
// records every box and every wait-dialog and cursor change in order.
#include "platform/ui.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

namespace testsupport {

class ScriptedUi final : public platform::Ui {
public:
  ScriptedUi();  // installs itself as the process's Ui
  ~ScriptedUi() override;

  void answer(platform::MsgResult r) { answers_.push_back(r); }

  platform::MsgResult message(const platform::MessageBox& box) override;
  void showWait(const QString& text) override;
  void setWaitText(const QString& text) override;
  void closeWait() override;
  void setBusyCursor(bool busy) override;
  void showFolder(const QString& path) override;
  void pumpEvents() override;

  const QList<platform::MessageBox>& boxes() const { return boxes_; }
  QStringList texts() const;  // the text of every box, in order
  // Every event in order: "box:<text>", "wait:<text>", "waittext:<text>", "waitclose",
  // "busy:1", "busy:0", "folder:<path>".
  const QStringList& events() const { return events_; }
  bool waitShown() const { return waitShown_; }
  QString waitText() const { return waitText_; }
  bool busy() const { return busy_; }
  int pumps() const { return pumps_; }
  const QStringList& shownFolders() const { return folders_; }
  void clear();

private:
  std::deque<platform::MsgResult> answers_;
  QList<platform::MessageBox> boxes_;
  QStringList events_;
  QStringList folders_;
  bool waitShown_ = false;
  QString waitText_;
  bool busy_ = false;
  int pumps_ = 0;
};

}  // namespace testsupport
