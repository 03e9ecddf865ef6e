#pragma once
// The Ui of both programs on a real desktop: Qt message boxes with the Chinese standard buttons,
// the wait dialog, the hourglass pointer and the desktop's file manager.
#include "platform/ui.h"

#include <QString>

class QApplication;
class QFileDialog;

namespace common {

class QtUi final : public platform::Ui {
public:
  // programTitle: the title of every box that has none of its own.
  explicit QtUi(QString programTitle);
  ~QtUi() override;

  platform::MsgResult message(const platform::MessageBox& box) override;
  void showWait(const QString& text) override;
  void setWaitText(const QString& text) override;
  void closeWait() override;
  void setBusyCursor(bool busy) override;
  void showFolder(const QString& path) override;
  void pumpEvents() override;

  const QString& programTitle() const { return title_; }

private:
  QString title_;
  bool busy_ = false;
};

// Makes Chinese the program's locale and loads Qt's own Chinese translation (the standard
// buttons "确定", "取消", "是", "否" ...). False when the translation file is not installed.
bool installChineseTranslation(QApplication& app);

// The parts of Qt's file dialog that the translation leaves in English: the folder type, the
// dates, and the widths of the size and type columns, which Qt measures on English samples.
// Call before the dialog shows.
void makeFileDialogChinese(QFileDialog& dialog);

}  // namespace common
