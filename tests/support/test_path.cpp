#include "tests/support/test_path.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace testsupport {

const QStringList& pathTools() {
  // The shell and what test scripts use; the peers (vsftpd, proftpd's fetch and set-up, Samba,
  // nginx, an X server) and their set-up of users; the checks the tests run (the genuine
  // extractor, libarchive's reader, strace, namespaces, adapters, another program's database
  // writes, a FUSE mount). Python and 7-Zip, an archiver the features might find, are run by their
  // full paths.
  static const QStringList tools = {
      "sh",       "bash",     "env",      "true",     "false",   "cat",        "head",       "tail",    "echo",
      "printf",   "sleep",    "kill",     "ls",       "mkdir",   "rm",         "rmdir",      "cp",      "mv",
      "ln",       "chmod",    "chown",    "touch",    "stat",    "dd",         "truncate",   "sync",    "grep",
      "sed",      "tr",       "wc",       "sort",     "cut",     "date",       "id",         "useradd", "usermod",
      "userdel",  "chpasswd", "mount",    "umount",   "unshare", "ip",         "openssl",    "smbd",    "smbpasswd",
      "vsftpd",   "nginx",    "unrar",    "bsdtar",   "strace",  "readelf",    "awk",        "flock",   "getent",
      "mktemp",   "dirname",  "basename", "readlink", "find",    "xargs",      "tee",        "apt-get", "apt-cache",
      "dpkg-deb", "Xvfb",     "xauth",    "sqlite3",  "bindfs",  "fusermount", "fusermount3"};
  return tools;
}

void usePrivatePath() {
  static QTemporaryDir folder(QDir::tempPath() + "/ew-test-path-XXXXXX");
  if (!folder.isValid()) {
    std::fprintf(stderr, "cannot make the tests' PATH folder\n");
    std::exit(1);
  }
  const QByteArray machine = qgetenv("PATH");
  const QList<QByteArray> dirs = (machine.isEmpty() ? QByteArray("/usr/bin:/bin") : machine).split(':');
  for (const QString& tool : pathTools()) {
    for (const QByteArray& dir : dirs) {
      if (!dir.startsWith('/')) continue;
      const QString candidate = QFile::decodeName(dir) + '/' + tool;
      if (!QFileInfo(candidate).isFile() || ::access(QFile::encodeName(candidate).constData(), X_OK) != 0) continue;
      // To the file itself: a test program run by a test links from this folder in turn.
      if (!QFile::link(QFileInfo(candidate).canonicalFilePath(), folder.filePath(tool))) {
        std::fprintf(stderr, "cannot link %s into the tests' PATH folder\n", qPrintable(tool));
        std::exit(1);
      }
      break;
    }
  }
  qputenv("PATH", QFile::encodeName(folder.path()));
}

}  // namespace testsupport
