#include "platform/ui.h"

namespace platform {
namespace {

class SilentUi final : public Ui {
public:
  MsgResult message(const MessageBox& box) override { return defaultAnswer(box); }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString&) override {}
  void pumpEvents() override {}
};

Ui*& slot() {
  static Ui* current = nullptr;
  return current;
}

}  // namespace

// The order matters, since defaultAnswer picks from this list by position.
std::vector<MsgResult> answersOf(MsgButtons buttons) {
  using R = MsgResult;
  switch (buttons) {
    case MsgButtons::OkOnly: return {R::Ok};
    case MsgButtons::OkCancel: return {R::Ok, R::Cancel};
    case MsgButtons::AbortRetryIgnore: return {R::Abort, R::Retry, R::Ignore};
    case MsgButtons::YesNoCancel: return {R::Yes, R::No, R::Cancel};
    case MsgButtons::YesNo: return {R::Yes, R::No};
    case MsgButtons::RetryCancel: return {R::Retry, R::Cancel};
  }
  return {R::Ok};
}

MsgResult defaultAnswer(const MessageBox& box) {
  const auto answers = answersOf(box.buttons);
  // Buttons count from 1: for YesNo, 2 gives No, while 0 or 3 is out of range and falls back to
  // Yes.
  const size_t i = static_cast<size_t>(box.defaultButton - 1);
  return box.defaultButton >= 1 && i < answers.size() ? answers[i] : answers.front();
}

Ui& ui() {
  static SilentUi silent;
  Ui* u = slot();
  return u ? *u : silent;
}

// Stores the pointer without owning it; null brings the silent one back.
void setUi(Ui* ui) { slot() = ui; }

}  // namespace platform
