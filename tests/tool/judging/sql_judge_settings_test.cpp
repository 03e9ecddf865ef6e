#include "tool/judging/sql_judge_settings.h"
#include "platform/protect/machine_protect.h"
#include "platform/tds/sql_login.h"
#include "tests/support/free_port.h"
#include "tests/tool/judging/sql_judge_fixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using sqljudgetest::SqlJudge;
using sqljudgetest::TdsPeer;

// 40 and 42 are the neighbours of 41, the type the other tests prepare, so a comparison that is
// off by one shows here. No settings file is stored, so success cannot come from a login.
TEST_F(SqlJudge, OtherTypesTouchNothing) {
  modSetSqlJudge::SetDialogRunner([this] { ++dialogs; });
  for (int16_t type : {40, 42, 1, 0}) EXPECT_TRUE(prepare(type));
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SqlJudge, WorkingSettingsReachTheJudge) {
  TdsPeer peer("Pw 1");
  struct Case {
    bool protect;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    calls.clear();
    store(peer.server(), c.protect ? modSetSqlJudge::ProtectPassword("Pw 1") : QStringLiteral("Pw 1"));
    modSetSqlJudge::SetDialogRunner([this] { ++dialogs; });
    EXPECT_TRUE(prepare(41));
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].server, peer.server());
    EXPECT_EQ(calls[0].user, "sa");
    EXPECT_EQ(calls[0].password, "Pw 1");
  }
}

// The program installs the dialog; without it the settings stay broken and the question is not judged.
TEST_F(SqlJudge, WithoutADialogBrokenSettingsStayAndFail) {
  TdsPeer peer("right");
  store(peer.server(), "wrong");
  modSetSqlJudge::SetDialogRunner(nullptr);
  EXPECT_FALSE(prepare(41));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(ui.boxes().isEmpty());
}

TEST_F(SqlJudge, DeadServersFailQuicklyAndNeverHang) {
  // Nothing listens on this port, so the error text has to come well before the 15 second login
  // timeout still in force.
  const quint16 port = testsupport::freePort();
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(modSetSqlJudge::TryLogin(QStringLiteral("127.0.0.1,%1").arg(port), "x").isEmpty());
  EXPECT_LT(t.elapsed(), 5000);

  TdsPeer silent("", "silent");
  platform::tds::setLoginTimeoutSeconds(1);
  t.restart();
  const QString message = modSetSqlJudge::TryLogin(silent.server(), "secret-pw");
  EXPECT_FALSE(message.isEmpty());
  EXPECT_FALSE(message.contains("secret-pw"));
  EXPECT_LT(t.elapsed(), 10000);
}

TEST_F(SqlJudge, ProtectedValuesOpenOnlyWithTheirKey) {
  const QString value = modSetSqlJudge::ProtectPassword(QStringLiteral("密码 1"));
  EXPECT_TRUE(value.startsWith(platform::protect::kMarker));
  EXPECT_EQ(modSetSqlJudge::UnprotectPassword(value), QStringLiteral("密码 1"));
  EXPECT_EQ(modSetSqlJudge::UnprotectPassword("plain"), QStringLiteral("plain"));
  QString tampered = value;
  // The replacement must differ from what was there: an A becomes B, everything else becomes A.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(modSetSqlJudge::UnprotectPassword(tampered));
  // Another machine: another key file.
  common::Settings::setValue("SystemFolder", app.path("other-system32"));
  EXPECT_FALSE(modSetSqlJudge::UnprotectPassword(value));
  // A protected value that does not open fails the test; it is never taken as a plain password.
  TdsPeer peer(value);
  // The peer was started with the protected text itself as its password, so sending that text
  // unopened would log in and turn the result true.
  store(peer.server(), value);
  EXPECT_FALSE(modSetSqlJudge::TestSqlJudgeConnection());
}

TEST(SqlServerName, DataSourceForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"db1", "db1"},
                        {"db1,1500", "db1:1500"},
                        {"(local)", "127.0.0.1"},
                        {".", "127.0.0.1"},
                        {"tcp:db1", "db1"},
                        {"tcp:db1,1500", "db1:1500"},
                        {"db1\\SQLEXPRESS", "db1\\SQLEXPRESS"},
                        {"(LOCAL),1433", "127.0.0.1:1433"}};
  for (const auto& c : cases) EXPECT_EQ(platform::tds::toServerName(c.in), QString::fromUtf8(c.out)) << c.in;
}
