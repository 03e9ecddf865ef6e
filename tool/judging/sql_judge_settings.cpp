#include "tool/judging/sql_judge_settings.h"

#include "common/ini_file.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/protect/machine_protect.h"
#include "platform/tds/sql_login.h"
#include "platform/ui.h"

namespace modSetSqlJudge {
namespace {

constexpr int kPasswordBytes = 4096;  // room for the protected form

// The settings dialog, which the program installs; without one the settings stay as they are.
std::function<void()>& dialogRunner() {
  // A function-local static exists from the first call on, even one made while other statics are
  // still being initialised.
  static std::function<void()> runner;
  return runner;
}

QString readServerName() { return Module1::ReadIniValue(SettingsFilePath(), kSection, "SERVERNAME"); }

// The stored password, unprotected; nullopt when a protected value does not open here.
std::optional<QString> readPassword() {
  const QString stored = common::ini::readValue(SettingsFilePath(), kSection, "SERVERPWD", kPasswordBytes);
  return UnprotectPassword(stored);
}

}  // namespace

QString SettingsFilePath() {
  const auto& app = platform::AppPaths::current();
  // When no spelling of the name is found, the plain joined path is returned, so callers get a
  // path even before the file exists.
  return platform::resolveNoCase(app.appFolder(), "SQLSERVERJUDGE.INI").value_or(app.join("SQLSERVERJUDGE.INI"));
}

QString ProtectPassword(const QString& password) {
  // UTF-8 here and fromUtf8 in UnprotectPassword belong together, as does the system folder passed
  // to both; change them only as a pair.
  return platform::protect::protect(password.toUtf8(), common::Settings::systemFolder());
}

std::optional<QString> UnprotectPassword(const QString& stored) {
  if (!platform::protect::isProtected(stored)) return stored;
  auto plain = platform::protect::unprotect(stored, common::Settings::systemFolder());
  if (!plain) return std::nullopt;
  return QString::fromUtf8(*plain);
}

QString TryLogin(const QString& server, const QString& password) {
  auto r = platform::tds::testLogin(server, QStringLiteral("sa"), password, QStringLiteral("master"));
  return r.ok ? QString() : r.message;
}

bool SaveSettings(const QString& server, const QString& password) {
  using platform::MsgIcon;
  const QString failure = TryLogin(server, password);
  if (!failure.isEmpty()) {
    platform::ui().msg(failure);
    return false;
  }
  platform::err().clear();
  const QString file = SettingsFilePath();
  bool written = true;
  // Every write is tried; a refused one (no settings file) or a failing one spoils the save.
  auto write = [&](const std::function<bool()>& w) {
    bool ok = false;
    if (!platform::step([&] { ok = w(); }) || !ok) written = false;
  };
  write([&] { return Module1::WriteIniValue(file, kSection, "SERVERNAME", server); });
  write([&] { return Module1::WriteIniValue(file, kSection, "SERVERUSER", "SA"); });
  write(
      [&] { return common::ini::writeValue(file, kSection, "SERVERPWD", ProtectPassword(password), kPasswordBytes); });
  write([&] { return Module1::WriteIniValue(file, kSection, "CHECKED", "1"); });
  if (written && !platform::err().isSet()) {
    platform::ui().msg(QStringLiteral("SQLSERVER评分环境信息已保存"), QStringLiteral("SQLSERVER评分"),
                       MsgIcon::Information);
    return true;
  }
  platform::ui().msg(QStringLiteral("SQLSERVER评分环境信息保存出错") + platform::err().description(),
                     QStringLiteral("SQLSERVER评分"), MsgIcon::Information);
  return false;
}

bool TestSqlJudgeConnection() {
  // Anything thrown while reading, unprotecting or logging in counts as a failed test, which sends
  // PrepareSqlJudge on to the dialog.
  try {
    const QString server = readServerName();
    if (server.isEmpty()) return false;
    auto password = readPassword();
    if (!password) return false;  // protected on another machine, or changed
    return TryLogin(server, *password).isEmpty();
  } catch (...) {
    return false;
  }
}

bool PrepareSqlJudge(int16_t questionType, const ServerInfoSink& setServerInfo) {
  if (questionType != 41) return true;
  bool ok = TestSqlJudgeConnection();
  if (!ok) {
    // The dialog's save clears and sets the current error; the pass's pending failure must
    // survive it.
    const platform::CurrentError pending = platform::err();
    if (dialogRunner()) dialogRunner()();
    platform::err() = pending;
    ok = TestSqlJudgeConnection();
  }
  if (ok) {
    const QString server = readServerName();
    auto password = readPassword();
    if (!password)
      platform::raise(platform::errnum::Generic, QStringLiteral("SQLSERVER密码无法解密"),
                      QStringLiteral("modSetSqlJudge"));
    setServerInfo(server, QStringLiteral("sa"), *password);
  }
  return ok;
}

void SetDialogRunner(std::function<void()> runner) { dialogRunner() = std::move(runner); }

}  // namespace modSetSqlJudge
