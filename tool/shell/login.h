#pragma once
// The tool's login: the password check against the stored hash, setting a new password, and the
// log-table upkeep that the login window runs once it is on the screen.
#include <QString>

namespace shell {

enum class LoginCheck { Match, Mismatch, NotSet };

// What the login says when no password is set yet.
inline constexpr const char16_t* kNoLoginPassword = u"尚未设置登录密码，请先用命令 Voziviz --set-login-password 设置。";

// Exact comparison (case-sensitive, untrimmed) with the stored hash. No stored hash: NotSet.
// Throws RunError when the settings file may not be read (permissions).
LoginCheck CheckLoginPassword(const QString& typed);

// Stores the salted hash of a new password. False when the settings file cannot be written or
// the password is empty. Throws RunError (70), with the secret readers' text, when others may
// read or write the settings file: the hash is never written where others can read it.
bool SetLoginPassword(const QString& password);

// Item layout: makes sure the operation log table of the live candidate database is complete.
// A database that cannot be opened is left alone: later features report it themselves.
void PrepareLogTable();

}  // namespace shell
