#pragma once
// Where the program lives, and the path rules of the port: names from Windows data may use '\',
// may differ in letter case from what is on disk, and must be plain names before they become
// path parts.
#include <QString>
#include <optional>

namespace platform {

// The application folder and the root of its drive. Production takes both from the running
// executable; tests build one over temporary folders.
class AppPaths {
public:
  AppPaths(QString appFolder, QString driveRoot);
  // The folder of the running executable (links resolved) and its filesystem's mount point.
  static AppPaths fromExecutable();

  const QString& appFolder() const { return appFolder_; }
  const QString& driveRoot() const { return driveRoot_; }
  // appFolder + "/" + relative name (relative names from data have '\' converted).
  QString join(const QString& relative) const;

  static const AppPaths& current();
  static void setCurrent(const AppPaths& paths);

private:
  QString appFolder_;
  QString driveRoot_;
};

// The mount point of the filesystem holding a path ("/" when nothing else matches).
QString mountPointOf(const QString& path);

// The text after the last '/' or '\'.
QString fileNameOf(const QString& path);

// '\' becomes '/'.
QString toSlashes(const QString& path);

// Joins a folder and a relative name with '/', converting '\' in the name.
QString joinPath(const QString& folder, const QString& relative);

// A name that may become one path part or one argument: not empty, no '/', '\', ':', no
// control character, not "." or "..", no ".." inside, no leading '-'.
bool isPlainName(const QString& name);

// Finds a relative name under a folder: the exact path first, then each component matched
// without regard to letter case. nullopt when no such entry exists or the name leaves the
// folder (an absolute name or a ".." component).
std::optional<QString> resolveNoCase(const QString& folder, const QString& relative);

// Like resolveNoCase, but for a name that may not exist yet: the existing leading components
// are resolved, the rest kept as given. nullopt when the name leaves the folder.
std::optional<QString> resolveNoCaseForCreate(const QString& folder, const QString& relative);

}  // namespace platform
