#pragma once
// SQL Server settings for judging type-41 questions: kept in SQLSERVERJUDGE.INI of the
// application folder, tested with a login before each such question, fixed by staff in the
// settings dialog when the test fails.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace modSetSqlJudge {

inline constexpr const char* kSection = "SQLSERVER";

QString SettingsFilePath();  // SQLSERVERJUDGE.INI, found without regard to letter case

// The SERVERPWD value as the dialog stores it, and back; a value without the protection marker
// is the plain password. nullopt from the reader when a protected value does not open here.
QString ProtectPassword(const QString& password);
std::optional<QString> UnprotectPassword(const QString& stored);

// The provider's login test: "" on success, else the provider's message text.
QString TryLogin(const QString& server, const QString& password);

// The settings dialog's OK: the login is tried, then the four keys are written, and the person is
// told how it went. True when they were saved; a failed login writes nothing.
bool SaveSettings(const QString& server, const QString& password);

// True when a login with the stored settings succeeds. Never raises.
bool TestSqlJudgeConnection();

// The call that hands working settings to the judge instance: server, "sa", password.
using ServerInfoSink = std::function<void(const QString& server, const QString& user, const QString& password)>;

// True when the question may be judged. For type 41 the settings are tested, the dialog opens
// when they fail, and working settings reach the judge. Errors reach the caller.
bool PrepareSqlJudge(int16_t questionType, const ServerInfoSink& setServerInfo);

// Installs what shows the settings dialog modally: the program installs its window, tests their
// own. Without one (nullptr) the settings stay as they are, as if the dialog were cancelled.
void SetDialogRunner(std::function<void()> runner);

}  // namespace modSetSqlJudge
