/*
 * Checks the share client: turning Windows share names into URLs, making folders and copying files
 * on a real Samba server, and loading the client library at run time. The Samba tests act through
 * a Session and then look at the server's folder directly on disk, so they do not rely on the
 * client's own word. They are skipped where no server can be started. The last test covers the
 * helper that tells whether a given process owns a listening port.
 */
#include "platform/smb/smb_share.h"
#include "tests/support/free_port.h"
#include "tests/support/samba_peer.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::smb::Session;

TEST(SmbUrl, FromWindowsShareNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Either slash style works, spaces are percent-encoded and a trailing slash is dropped. An empty
  // result means refusal: a host without a share, a name without the leading double slash, or a
  // path with a .. part.
  const Case cases[] = {
      {"\\\\host\\share", "smb://host/share"},
      {"\\\\10.0.0.2\\hand in\\sub", "smb://10.0.0.2/hand%20in/sub"},
      {"//host/share/", "smb://host/share"},
      {"smb://host/share/a", "smb://host/share/a"},
      {"\\\\host", ""},
      {"host\\share", ""},
      {"", ""},
      {"\\\\host\\share\\..\\x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::smb::toSmbUrl(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(SmbShare, FoldersAndCopiesAgainstSamba) {
  testsupport::SambaPeer peer;
  if (!peer.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  QTemporaryDir local;
  const QString file = local.path() + "/512-17.dat";
  // The later, much shorter content shows that a replacement leaves no tail of the first file.
  testsupport::writeFile(file, QByteArray(100000, 'x'));

  Session s(peer.url(), peer.user(), peer.password());
  ASSERT_TRUE(s.valid());
  EXPECT_FALSE(s.isFolder("R1"));
  ASSERT_TRUE(s.makeFolder("R1")) << s.lastError().toStdString();
  ASSERT_TRUE(s.makeFolder("R1\\C2"));
  EXPECT_TRUE(s.makeFolder("R1\\C2"));  // already there
  EXPECT_TRUE(s.isFolder("R1/C2"));
  ASSERT_TRUE(s.copyFileInto(file, "R1\\C2", "512-17.dat")) << s.lastError().toStdString();
  EXPECT_EQ(testsupport::readFile(peer.shareFolder() + "/R1/C2/512-17.dat").size(), 100000);
  testsupport::writeFile(file, "second");
  // A leftover .old file must not block the next replacement, and must be gone after it, as must
  // the .part file.
  testsupport::writeFile(peer.shareFolder() + "/R1/C2/512-17.dat.old", "left by a broken run");
  ASSERT_TRUE(s.copyFileInto(file, "R1/C2", "512-17.dat")) << s.lastError().toStdString();  // replaced
  EXPECT_EQ(testsupport::readFile(peer.shareFolder() + "/R1/C2/512-17.dat"), QByteArray("second"));
  EXPECT_FALSE(QFileInfo::exists(peer.shareFolder() + "/R1/C2/512-17.dat.part"));
  EXPECT_FALSE(QFileInfo::exists(peer.shareFolder() + "/R1/C2/512-17.dat.old"));

  Session wrong(peer.url(), peer.user(), "not the password");
  EXPECT_FALSE(wrong.makeFolder("R9"));
  // The error text must not give away the password.
  EXPECT_FALSE(wrong.lastError().contains("not the password"));
  Session ro(peer.url("readonly"), peer.user(), peer.password());
  // An empty folder means the root of the share. The refused copy must leave no file behind.
  EXPECT_FALSE(ro.copyFileInto(file, "", "x.dat"));
  EXPECT_FALSE(QFileInfo::exists(peer.readonlyFolder() + "/x.dat"));
}

// The last step of a replacement fails: the previous hand-in stays. In a sticky folder of root's,
// where new files become root's, the user may move its own old file but not the new one.
TEST(SmbShare, AFailedReplacementKeepsThePreviousFile) {
  testsupport::SambaPeer peer;
  if (!peer.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  const QString folder = peer.shareFolder() + "/C2";
  ASSERT_TRUE(QDir().mkpath(folder));
  // With the sticky bit, anyone may create files here, but a file can be renamed only by its
  // owner, the folder's owner or root.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
  const QString previous = folder + "/512-17.dat";
  testsupport::writeFile(previous, "previous hand-in");
  const struct passwd* user = ::getpwnam(peer.user().toUtf8().constData());
  ASSERT_NE(user, nullptr);
  // The test writes the file as root; handing it to the share's user lets the session move it
  // aside, so that only the final step fails.
  ASSERT_EQ(::chown(QFile::encodeName(previous).constData(), user->pw_uid, user->pw_gid), 0);
  QTemporaryDir local;
  const QString file = local.path() + "/512-17.dat";
  testsupport::writeFile(file, "new hand-in");

  Session s(peer.url(), peer.user(), peer.password());
  EXPECT_FALSE(s.copyFileInto(file, "C2", "512-17.dat"));
  // The prefix proves that the copy got as far as the rename and did not fail earlier, for example
  // at connecting.
  EXPECT_TRUE(s.lastError().startsWith("rename")) << s.lastError().toStdString();
  EXPECT_EQ(testsupport::readFile(previous), "previous hand-in");
  // The earlier file is back under its own name, with no second copy beside it.
  EXPECT_FALSE(QFileInfo::exists(folder + "/512-17.dat.old"));
}

// The programs start without the share client (nor the HTTP and TDS clients, which load the same
// way, nor Qt's network module); a session loads it, and says so when it cannot.
TEST(SmbShare, ClientLibraryIsLoadedByTheFirstSession) {
  for (const char* program : {"Voziviz", "Zadudido"}) {
    QProcess readelf;
    readelf.start("/usr/bin/readelf", {"-d", QStringLiteral(EW_STAGE_DIR "/") + program});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    ASSERT_EQ(readelf.exitCode(), 0) << program;
    const QByteArray needed = readelf.readAllStandardOutput();
    // Without this check, empty or unexpected readelf output would pass the tests below, which
    // only look for absent names.
    EXPECT_TRUE(needed.contains("(NEEDED)")) << program;
    for (const char* library : {"libsmbclient", "libcurl", "libsybdb", "libssl", "libQt6Network"})
      EXPECT_FALSE(needed.contains(library)) << program << " needs " << library;
  }
  Session::setLibrary("libsmbclient-missing.so.0");
  Session missing("\\\\127.0.0.1\\share", "user", "secret");
  // The library name is shared by all sessions, so it is put back before anything else can open
  // one. The session already made keeps its failure.
  Session::setLibrary("libsmbclient.so.0");
  EXPECT_FALSE(missing.valid());
  EXPECT_FALSE(missing.makeFolder("R1"));
  EXPECT_TRUE(missing.lastError().contains("libsmbclient-missing.so.0")) << missing.lastError().toStdString();
  // This test starts no server, so valid() here speaks for the loaded library, not for a reachable
  // share.
  EXPECT_TRUE(Session("\\\\127.0.0.1\\share", "user", "secret").valid());
}

// A peer is ready when it listens itself: another test's server on the same port answers a connect
// too, and a test talking to it fails or passes for the wrong reason.
TEST(TestPeers, ReadyOnlyOnTheirOwnListener) {
  QTcpServer mine;
  ASSERT_TRUE(mine.listen(QHostAddress::LocalHost, 0));
  EXPECT_TRUE(testsupport::listensOn(getpid(), mine.serverPort()));
  const quint16 port = testsupport::freePort();
  QProcess other;
  // The child prints only after listen(), so its first output means that the port is open; the
  // flush is needed because Python buffers output to a pipe. The sleep keeps it listening during
  // the checks.
  other.start("/usr/bin/python3", {"-c", QStringLiteral("import socket,time\n"
                                                        "s=socket.socket(); s.bind(('127.0.0.1',%1)); s.listen()\n"
                                                        "print('up', flush=True); time.sleep(30)")
                                             .arg(port)});
  ASSERT_TRUE(other.waitForReadyRead(10000));
  // The port is open, but it belongs to the other process; asking with the wrong process id must
  // fail in both directions.
  EXPECT_FALSE(testsupport::listensOn(getpid(), port));
  EXPECT_TRUE(testsupport::listensOn(other.processId(), port));
  EXPECT_FALSE(testsupport::listensOn(other.processId(), mine.serverPort()));
  other.kill();
  other.waitForFinished();
}
