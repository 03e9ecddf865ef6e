#include "platform/tds/sql_login.h"

#include <gtest/gtest.h>

using namespace platform;

// The TDS client is loaded by the first login test; one that cannot be loaded is the test's
// message, never a success.
TEST(SqlLogin, AMissingClientLibraryIsTheMessage) {
  const int saved = tds::loginTimeoutSeconds();
  tds::setLoginTimeoutSeconds(1);
  tds::setLibrary("libsybdb-missing.so.5");
  const tds::LoginResult missing = tds::testLogin("127.0.0.1,1", "sa", "secret", "master");
  tds::setLibrary("libsybdb.so.5");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.message.contains("libsybdb-missing.so.5")) << missing.message.toStdString();
  // Loaded now: nobody listens on port 1, and the library says so.
  const tds::LoginResult refused = tds::testLogin("127.0.0.1,1", "sa", "secret", "master");
  tds::setLoginTimeoutSeconds(saved);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.message.isEmpty());
  EXPECT_FALSE(refused.message.contains("libsybdb")) << refused.message.toStdString();
}
