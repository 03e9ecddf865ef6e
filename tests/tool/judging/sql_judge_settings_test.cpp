#include "common/ini_file.h"
#include "common/settings.h"
#include "platform/protect/machine_protect.h"
#include "platform/tds/sql_login.h"
#include "tests/support/free_port.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tool/judging/frm_set_sql_judge.h"
#include "tool/judging/sql_judge_settings.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

using platform::MsgResult;
namespace {

// The TDS stand-in of tests/peers, on a port of its own.
class TdsPeer {
public:
  explicit TdsPeer(const QString& password, const QString& mode = "login") {
    proc_.setProgram("/usr/bin/python3");
    proc_.setArguments({QStringLiteral(EW_SOURCE_DIR "/tests/peers/tds_peer.py"), "--password", password, "--mode", mode});
    proc_.start();
    proc_.waitForReadyRead(5000);
    port_ = proc_.readLine().trimmed().toInt();
  }
  ~TdsPeer() {
    proc_.kill();
    proc_.waitForFinished();
  }
  QString server() const { return QStringLiteral("127.0.0.1,%1").arg(port_); }

private:
  QProcess proc_;
  int port_ = 0;
};

struct Call {
  QString server, user, password;
};

class SqlJudge : public ::testing::Test {
protected:
  void SetUp() override {
    common::Settings::setValue("SystemFolder", app.path("system32"));
    platform::tds::setLoginTimeoutSeconds(15);
  }
  void TearDown() override { modSetSqlJudge::SetDialogRunner(nullptr); }
  QString ini() const { return app.path("SQLSERVERJUDGE.INI"); }
  void store(const QString& server, const QString& pwd) {
    testsupport::writeFile(ini(), "[SQLSERVER]\r\nSERVERNAME=" + server.toUtf8() + "\r\nSERVERPWD=" + pwd.toUtf8() + "\r\n");
  }
  bool prepare(int16_t type) {
    return modSetSqlJudge::PrepareSqlJudge(type, [this](const QString& s, const QString& u, const QString& p) {
      calls.push_back({s, u, p});
    });
  }
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  std::vector<Call> calls;
  int dialogs = 0;
};

}  // namespace

TEST_F(SqlJudge, OtherTypesTouchNothing) {
  modSetSqlJudge::SetDialogRunner([this] { ++dialogs; });
  for (int16_t type : {40, 42, 1, 0}) EXPECT_TRUE(prepare(type));
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SqlJudge, WorkingSettingsReachTheJudge) {
  TdsPeer peer("Pw 1");
  struct Case { bool protect; };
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

TEST_F(SqlJudge, BrokenSettingsOpenTheDialogAndFixThem) {
  TdsPeer peer("right");
  store(peer.server(), "wrong");
  modSetSqlJudge::SetDialogRunner([&] {
    ++dialogs;
    frmSetSQLJudge dlg;
    dlg.show();
    EXPECT_EQ(dlg.Combo1->currentText(), QStringLiteral("请填写SQL服务器地址"));
    EXPECT_EQ(dlg.Text2->text(), "");
    dlg.Command1_Click();  // the design text as server: fails, nothing written
    EXPECT_EQ(ui.boxes().size(), 1);
    EXPECT_TRUE(ui.boxes()[0].title.isEmpty());
    EXPECT_FALSE(testsupport::readFile(ini()).contains("CHECKED"));
    dlg.Combo1->setEditText(peer.server());
    dlg.Text2->setText("right");
    EXPECT_TRUE(dlg.isVisible());
    dlg.Command1_Click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  });
  EXPECT_TRUE(prepare(41));
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(ui.texts().size(), 2);
  EXPECT_EQ(ui.texts()[1], QStringLiteral("SQLSERVER评分环境信息已保存"));
  EXPECT_EQ(ui.boxes()[1].title, QStringLiteral("SQLSERVER评分"));
  EXPECT_EQ(ui.boxes()[1].icon, platform::MsgIcon::Information);
  const QString stored = common::ini::readValue(ini(), "SQLSERVER", "SERVERPWD", 4096);
  EXPECT_TRUE(platform::protect::isProtected(stored));
  EXPECT_FALSE(stored.contains("right"));
  EXPECT_EQ(Module1::ReadIniValue(ini(), "SQLSERVER", "SERVERUSER"), "SA");
  EXPECT_EQ(Module1::ReadIniValue(ini(), "SQLSERVER", "CHECKED"), "1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].password, "right");
}

TEST_F(SqlJudge, CancelAsksAndAMissingFileCannotBeSaved) {
  TdsPeer peer("");
  modSetSqlJudge::SetDialogRunner([&] {
    frmSetSQLJudge dlg;
    dlg.show();
    dlg.Combo1->setEditText(peer.server());
    dlg.Command1_Click();  // an empty password is tried as such and works, but there is no file
    EXPECT_EQ(ui.texts().value(0), QStringLiteral("SQLSERVER评分环境信息保存出错"));
    EXPECT_TRUE(dlg.isVisible());
    ui.answer(MsgResult::No);
    dlg.Command2_Click();
    EXPECT_TRUE(dlg.isVisible());
    ui.answer(MsgResult::Yes);
    dlg.Command2_Click();
    EXPECT_FALSE(dlg.isVisible());
  });
  EXPECT_FALSE(prepare(41));  // no settings file: tested again after the dialog, still failing
  EXPECT_FALSE(QFileInfo::exists(ini()));
  EXPECT_EQ(ui.texts().value(1), QStringLiteral("SQLSERVER环境信息必须正确设置否则无法评分，退出？"));
  EXPECT_EQ(ui.boxes().value(1).buttons, platform::MsgButtons::YesNo);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SqlJudge, DeadServersFailQuicklyAndNeverHang) {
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
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(modSetSqlJudge::UnprotectPassword(tampered));
  // Another machine: another key file.
  common::Settings::setValue("SystemFolder", app.path("other-system32"));
  EXPECT_FALSE(modSetSqlJudge::UnprotectPassword(value));
  // A protected value that does not open fails the test; it is never taken as a plain password.
  TdsPeer peer(value);
  store(peer.server(), value);
  EXPECT_FALSE(modSetSqlJudge::TestSqlJudgeConnection());
}

TEST(SqlServerName, DataSourceForms) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"db1", "db1"}, {"db1,1500", "db1:1500"}, {"(local)", "127.0.0.1"}, {".", "127.0.0.1"},
                        {"tcp:db1", "db1"}, {"tcp:db1,1500", "db1:1500"}, {"db1\\SQLEXPRESS", "db1\\SQLEXPRESS"},
                        {"(LOCAL),1433", "127.0.0.1:1433"}};
  for (const auto& c : cases) EXPECT_EQ(platform::tds::toServerName(c.in), QString::fromUtf8(c.out)) << c.in;
}
