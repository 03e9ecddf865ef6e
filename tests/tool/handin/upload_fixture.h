#pragma once
// The hand-in upload's fixture: an application folder of either layout with a candidate's
// hand-in file and its unpacked database tmp/question.mdb, the scripted web server that names
// the hand-in server, and the scripted Ui.
#include "handin_test_support.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tool/handin/handin_upload.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <vector>

namespace handintest {

using common::schema::Layout;
using testsupport::PeerReply;

inline const QString kLookup = kLookupPage;

class Upload : public ::testing::Test {
protected:
  void layout(Layout l) {
    platformLayout = l == Layout::Platform;
    app.write("client.ini", "[initInfo]\r\nproid=P7\r\nunitno=U3\r\n");
    if (platformLayout) app.mkdir("redu");
    else QDir(app.path("redu")).removeRecursively();
    const std::vector<fixtures::Rows> platformRows{
        {"stu_exm", {"stu_no", "exm_no", "exm_endtime"}, {{"512", "16", "2024/01/01 10:00:00"}}},
        {"stu_exm", {"stu_no", "exm_no"}, {{"512", "17"}}},
        {"exam", {"exm_no", "test_id"}, {{"16", "3"}, {"17", "41"}}}};
    const std::vector<fixtures::Rows> itemRows{{"student0", {"stu_no", "test_id"}, {{"512", "42"}, {"512", "43"}}}};
    const QString db = app.path("tmp/question.mdb");
    QFile::remove(db);
    fixtures::makeDatabase(db, fixtures::Database::Question, l, platformLayout ? platformRows : itemRows);
    file = app.write("hand-ins/512-17.dat", QByteArray(4097, 'h'));
    state.gcWeb = web.url("");
    state.gcstrStuNo = "512";
  }
  QString run() { return handin::copyFileFromNet(state, file); }

  fixtures::App app{bareFolder()};
  testsupport::ScriptedUi ui;
  testsupport::WebPeer web;
  handin::WindowState state;
  QString file;
  bool platformLayout = false;
};

}  // namespace handintest
