#pragma once
// The SQL Server judging settings of a temporary application folder: the TDS stand-in on a port
// of its own, the settings file written in a line, and the judging's preparation recorded.
#include "common/settings.h"
#include "platform/tds/sql_login.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tool/judging/sql_judge_settings.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <vector>

namespace sqljudgetest {

// The TDS stand-in of tests/peers, on a port of its own.
class TdsPeer {
public:
  explicit TdsPeer(const QString& password, const QString& mode = "login") {
    proc_.setProgram("/usr/bin/python3");
    proc_.setArguments(
        {QStringLiteral(EW_SOURCE_DIR "/tests/peers/tds_peer.py"), "--password", password, "--mode", mode});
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
    testsupport::writeFile(ini(),
                           "[SQLSERVER]\r\nSERVERNAME=" + server.toUtf8() + "\r\nSERVERPWD=" + pwd.toUtf8() + "\r\n");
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

}  // namespace sqljudgetest
