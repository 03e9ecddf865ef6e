#pragma once
// The transports of the hand-in upload, each returning "" or the error text.
#include "tool/handin/handin_upload.h"

namespace handin::detail {

// Folder names and query values from the web server, the file name and client.ini.
struct Target {
  bool platformLayout = false;
  QString room, cls, proid, unit, exam, name;
};

QString uploadByFtp(WindowState& state, const HandInServer& server, const Target& target, const QString& file);
// The FTP connection's time-out in seconds; tests shorten it.
inline int16_t ftpTimeoutSeconds = 10;
QString uploadByHttp(const HandInServer& server, const Target& target, const QString& file);
// With an error already set, `skip` is true: nothing is connected or copied.
QString uploadToShare(const HandInServer& server, const Target& target, const QString& file, bool skip);

// The three folder levels of a transport, outermost first.
QStringList ftpFolders(const Target& t);
QStringList shareFolders(const Target& t);

}  // namespace handin::detail
