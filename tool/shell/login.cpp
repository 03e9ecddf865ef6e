#include "tool/shell/login.h"

#include "common/settings.h"
#include "platform/current_error.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"

namespace shell {

LoginCheck CheckLoginPassword(const QString& typed) {
  const QString stored = common::Settings::loginPasswordHash();
  if (stored.isEmpty()) return LoginCheck::NotSet;
  return common::password_hash::verify(typed, stored) ? LoginCheck::Match : LoginCheck::Mismatch;
}

bool SetLoginPassword(const QString& password) {
  if (password.isEmpty()) return false;
  // The readers' own check, so that the refusal reads as theirs does.
  common::Settings::loginPasswordHash();
  return common::Settings::setValue("LoginPasswordHash", common::password_hash::make(password));
}

void PrepareLogTable() {
  if (Module1::IsPlatformLayout()) return;
  // A database that cannot be opened is not the login's business: the features that need it
  // open it themselves and report their own failures.
  platform::step([] { modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr("")); });
}

}  // namespace shell
