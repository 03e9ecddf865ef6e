/*
 * Checks that settings give defaults until written, that a stored password lands in an owner-only
 * file and reaches the connection string, and that secrets are refused once others can read that
 * file. The last test covers login hashes and needs no application folder.
 */
#include "common/settings.h"
#include "common/connection_text.h"
#include "platform/current_error.h"
#include "tests/support/temp_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using common::Settings;

TEST(Settings, DefaultsWhenMissingAndValuesWhenSet) {
  testsupport::TempApp app;
  EXPECT_EQ(Settings::databasePassword(), "");
  EXPECT_EQ(Settings::archivePassword(), "wirtobalex471639");
  EXPECT_EQ(Settings::scoreCipherKey(), "809713");
  EXPECT_EQ(Settings::systemFolder(), "/opt/exam-workstation/system32");
  ASSERT_TRUE(Settings::setValue("DatabasePassword", "1234567"));
  struct stat st;
  ASSERT_EQ(stat(Settings::filePath().toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to match exactly.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Settings::databasePassword(), "1234567");
  EXPECT_EQ(common::JetConnectionString("/x/question.mdb"),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x/question.mdb;Jet OLEDB:Database Password=1234567;admin");
}

TEST(Settings, RefusesSecretsFromAFileOthersCanRead) {
  testsupport::TempApp app;
  ASSERT_TRUE(Settings::setValue("DatabasePassword", "1234567"));
  chmod(Settings::filePath().toLocal8Bit().constData(), 0644);
  try {
    Settings::databasePassword();
    FAIL() << "a secret was read from a world-readable file";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), platform::errnum::PermissionDenied);
    EXPECT_TRUE(e.description().contains("chmod 600"));
    // The message may name the remedy but must not carry the password itself.
    EXPECT_FALSE(e.description().contains("1234567"));
  }
  EXPECT_EQ(Settings::systemFolder(), "/opt/exam-workstation/system32");  // not a secret
}

TEST(Settings, LoginPasswordHash) {
  const QString h = common::password_hash::make("Secret 1");
  EXPECT_TRUE(h.startsWith("pbkdf2-sha256$"));
  EXPECT_FALSE(h.contains("Secret"));
  EXPECT_TRUE(common::password_hash::verify("Secret 1", h));
  // Case, outer spaces and a mere prefix all count: nothing is trimmed or folded before hashing.
  const char* wrong[] = {"secret 1", "Secret 1 ", " Secret 1", "Secret", ""};
  for (auto w : wrong) EXPECT_FALSE(common::password_hash::verify(w, h)) << w;
  // A stored text that is no hash yields false, not an exception.
  EXPECT_FALSE(common::password_hash::verify("x", "garbage"));
}
