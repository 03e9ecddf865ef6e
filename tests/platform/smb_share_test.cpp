#include "platform/smb/smb_share.h"
#include "tests/support/samba_peer.h"
#include "tests/support/temp_app.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::smb::Session;

TEST(SmbUrl, FromWindowsShareNames) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"\\\\host\\share", "smb://host/share"}, {"\\\\10.0.0.2\\hand in\\sub", "smb://10.0.0.2/hand%20in/sub"},
      {"//host/share/", "smb://host/share"}, {"smb://host/share/a", "smb://host/share/a"},
      {"\\\\host", ""}, {"host\\share", ""}, {"", ""}, {"\\\\host\\share\\..\\x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::smb::toSmbUrl(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(SmbShare, FoldersAndCopiesAgainstSamba) {
  testsupport::SambaPeer peer;
  if (!peer.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  QTemporaryDir local;
  const QString file = local.path() + "/512-17.dat";
  testsupport::writeFile(file, QByteArray(100000, 'x'));

  Session s(peer.url(), peer.user(), peer.password());
  ASSERT_TRUE(s.valid());
  EXPECT_FALSE(s.isFolder("R1"));
  ASSERT_TRUE(s.makeFolder("R1"));
  ASSERT_TRUE(s.makeFolder("R1\\C2"));
  EXPECT_TRUE(s.makeFolder("R1\\C2"));  // already there
  EXPECT_TRUE(s.isFolder("R1/C2"));
  ASSERT_TRUE(s.copyFileInto(file, "R1\\C2", "512-17.dat")) << s.lastError().toStdString();
  EXPECT_EQ(testsupport::readFile(peer.shareFolder() + "/R1/C2/512-17.dat").size(), 100000);
  testsupport::writeFile(file, "second");
  ASSERT_TRUE(s.copyFileInto(file, "R1/C2", "512-17.dat"));  // replaced
  EXPECT_EQ(testsupport::readFile(peer.shareFolder() + "/R1/C2/512-17.dat"), QByteArray("second"));
  EXPECT_FALSE(QFileInfo::exists(peer.shareFolder() + "/R1/C2/512-17.dat.part"));

  Session wrong(peer.url(), peer.user(), "not the password");
  EXPECT_FALSE(wrong.makeFolder("R9"));
  EXPECT_FALSE(wrong.lastError().contains("not the password"));
  Session ro(peer.url("readonly"), peer.user(), peer.password());
  EXPECT_FALSE(ro.copyFileInto(file, "", "x.dat"));
  EXPECT_FALSE(QFileInfo::exists(peer.readonlyFolder() + "/x.dat"));
}
