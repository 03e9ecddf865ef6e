#include "tool/judging/sql_judge_settings.h"

#include "common/ini_file.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/protect/machine_protect.h"
#include "platform/tds/sql_login.h"
#include "tool/judging/frm_set_sql_judge.h"

namespace modSetSqlJudge {
namespace {

constexpr int kPasswordBytes = 4096;  // room for the protected form

std::function<void()>& dialogRunner() {
  static std::function<void()> runner = [] {
    frmSetSQLJudge dialog;
    dialog.exec();
  };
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
  return platform::resolveNoCase(app.appFolder(), "SQLSERVERJUDGE.INI").value_or(app.join("SQLSERVERJUDGE.INI"));
}

QString ProtectPassword(const QString& password) {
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

bool TestSqlJudgeConnection() {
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
    dialogRunner()();
    platform::err() = pending;
    ok = TestSqlJudgeConnection();
  }
  if (ok) {
    const QString server = readServerName();
    auto password = readPassword();
    if (!password)
      platform::raise(platform::errnum::Generic, QStringLiteral("SQLSERVER密码无法解密"), QStringLiteral("modSetSqlJudge"));
    setServerInfo(server, QStringLiteral("sa"), *password);
  }
  return ok;
}

void SetDialogRunner(std::function<void()> runner) {
  dialogRunner() = runner ? std::move(runner) : [] {
    frmSetSQLJudge dialog;
    dialog.exec();
  };
}

}  // namespace modSetSqlJudge
