#include "platform/ui.h"

namespace platform {
namespace {

class SilentUi final : public Ui {
public:
  MsgResult message(const MessageBox& box) override {
    static const MsgResult first[] = {MsgResult::Ok, MsgResult::Ok, MsgResult::Abort,
                                      MsgResult::Yes, MsgResult::Yes, MsgResult::Retry};
    static const MsgResult second[] = {MsgResult::Ok, MsgResult::Cancel, MsgResult::Retry,
                                       MsgResult::No, MsgResult::No, MsgResult::Cancel};
    static const MsgResult third[] = {MsgResult::Ok, MsgResult::Cancel, MsgResult::Ignore,
                                      MsgResult::Cancel, MsgResult::No, MsgResult::Cancel};
    int i = static_cast<int>(box.buttons);
    if (box.defaultButton == 2) return second[i];
    if (box.defaultButton == 3) return third[i];
    return first[i];
  }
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

Ui& ui() {
  static SilentUi silent;
  Ui* u = slot();
  return u ? *u : silent;
}

void setUi(Ui* ui) { slot() = ui; }

}  // namespace platform
