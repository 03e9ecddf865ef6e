#pragma once
// The hand-in upload's fixture: an application folder of either layout with a candidate's
// hand-in file, the scripted web server that names the hand-in server, and the scripted Ui.
#include "handin_test_support.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tool/handin/handin_upload.h"

#include <gtest/gtest.h>

namespace handintest {

using common::schema::Layout;
using testsupport::PeerReply;

inline const QString kLookup = kLookupPage;

class Upload : public ::testing::Test {
protected:
  void layout(Layout l) {
    platformLayout = l == Layout::Platform;
    handintest::baseFolder(app, "[initInfo]\r\nproid=P7\r\nunitno=U3\r\n");
    if (platformLayout) app.mkdir("redu");
    else QDir(app.path("redu")).removeRecursively();
    handintest::makeDb(app.path("tmp/question.mdb"), l,
                       platformLayout
                           ? QStringList{"insert into stu_exm (stu_no, exm_no, exm_endtime) values ('512', '16', '2024/01/01 10:00:00')",
                                         "insert into stu_exm (stu_no, exm_no) values ('512', '17')",
                                         "insert into exam (exm_no, test_id) values ('16', '3')",
                                         "insert into exam (exm_no, test_id) values ('17', '41')"}
                           : QStringList{"insert into student0 (stu_no, test_id) values ('512', '42')",
                                         "insert into student0 (stu_no, test_id) values ('512', '43')"});
    file = app.write("hand-ins/512-17.dat", QByteArray(4097, 'h'));
    state.gcWeb = web.url("");
    state.gcstrStuNo = "512";
  }
  QString run() { return handin::copyFileFromNet(state, file); }

  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  testsupport::WebPeer web;
  handin::WindowState state;
  QString file;
  bool platformLayout = false;
};

}  // namespace handintest
