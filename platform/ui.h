#pragma once
// The one way feature code talks to the person at the workstation. Production uses the Qt
// implementation; tests use a scripted one that answers from a queue and records every box.
#include <QString>
#include <vector>

namespace platform {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };

// The buttons of a box, with the numbers the system's message boxes use.
enum class MsgButtons { OkOnly = 0, OkCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5 };

// The button pressed.
enum class MsgResult { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct MessageBox {
  QString text;
  QString title;  // empty: the program's title
  MsgIcon icon = MsgIcon::None;
  MsgButtons buttons = MsgButtons::OkOnly;
  int defaultButton = 1;  // 1 = first button, 2 = second, 3 = third
};

// The answers of a box's buttons, in their order on screen.
std::vector<MsgResult> answersOf(MsgButtons buttons);
// The answer of the box's default button; a default past the last button means the first.
MsgResult defaultAnswer(const MessageBox& box);

class Ui {
public:
  virtual ~Ui() = default;
  virtual MsgResult message(const MessageBox& box) = 0;

  // The wait dialog: shown with a text (painted at once), its text changed, closed.
  virtual void showWait(const QString& text) = 0;
  virtual void setWaitText(const QString& text) = 0;
  virtual void closeWait() = 0;

  // The hourglass pointer; set twice still needs only one reset.
  virtual void setBusyCursor(bool busy) = 0;

  // Opens a folder in the desktop's file manager without waiting.
  virtual void showFolder(const QString& path) = 0;

  // Processes pending window events once.
  virtual void pumpEvents() = 0;

  // Shorthand for a box.
  MsgResult msg(const QString& text, const QString& title = {}, MsgIcon icon = MsgIcon::None,
                MsgButtons buttons = MsgButtons::OkOnly, int defaultButton = 1) {
    return message(MessageBox{text, title, icon, buttons, defaultButton});
  }
};

// The Ui of the process. Until one is installed, a silent one answers every box with its
// default button.
Ui& ui();
void setUi(Ui* ui);

// Shows the wait dialog for a scope and closes it on every way out, also when an error escapes.
class WaitScope {
public:
  explicit WaitScope(const QString& text) { ui().showWait(text); }
  ~WaitScope() { ui().closeWait(); }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
};

}  // namespace platform
