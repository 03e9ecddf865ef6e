#pragma once
// The settings file `settings.ini` of the application folder: the values the system keeps as
// configuration (database password, archive password, anonymous FTP password, the score-code
// cipher's key, the login password's hash) and where the system folder is. The file must be
// readable by its owner only; secrets are never read from a file others can read or write.
#include <QString>

namespace common {

class Settings {
public:
  static constexpr const char* kFileName = "settings.ini";
  static constexpr const char* kSection = "settings";

  // The settings file of the current application folder.
  static QString filePath();

  // Secrets: throw RunError (70) when the file is readable or writable by others.
  static QString databasePassword();      // no default: an installation sets it
  static QString archivePassword();       // default "wirtobalex471639"
  static QString anonymousFtpPassword();  // default "anonymous@"
  static QString scoreCipherKey();        // default "809713"
  static QString loginPasswordHash();     // no default

  static QString systemFolder();  // default /opt/exam-workstation/system32

  // Reads one value ("" when missing); a secret goes through the permission check.
  static QString value(const QString& key, bool secret);
  // Writes one value, creating the file (mode 600) when missing. False when it cannot.
  static bool setValue(const QString& key, const QString& value);

  // True when only the owner may read or write the file (or it does not exist).
  static bool fileIsPrivate(const QString& path);
};

// Salted PBKDF2-HMAC-SHA256 hashes for the login password.
namespace password_hash {
QString make(const QString& password);
bool verify(const QString& password, const QString& stored);
}  // namespace password_hash

}  // namespace common
