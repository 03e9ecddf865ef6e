#include "tool/shell/login.h"

#include "common/settings.h"
#include "tool/shell/module1_paths.h"

namespace shell {

LoginCheck CheckLoginPassword(const QString& typed) {
  const QString stored = common::Settings::loginPasswordHash();
  if (stored.isEmpty()) return LoginCheck::Mismatch;
  return common::password_hash::verify(typed, stored) ? LoginCheck::Match : LoginCheck::Mismatch;
}

bool SetLoginPassword(const QString& password) {
  if (password.isEmpty()) return false;
  return common::Settings::setValue("LoginPasswordHash", common::password_hash::make(password));
}

void PrepareLogTable() {}

}  // namespace shell
