// The workstation list: this workstation's number and the workstations the server offers.
#include "tool/workstation/workstation_list.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

using platform::db::Connection;
using platform::db::Value;
using testsupport::PeerReply;

namespace {

const QString kNoList = QString::fromUtf16(workstation::kNoList);
const QString kNoneFree = QString::fromUtf16(workstation::kNoneFree);
const QString kPrompt = QString::fromUtf16(workstation::kPrompt);
const char kPage[] = "/InteractData/XmlGetAllWsNo.aspx";

PeerReply xml(const QByteArray& body) { return {200, {{"Content-Type", "text/xml; charset=utf-8"}}, body}; }

// Members are built in the order declared: db opens a database that app lays out, and the
// constructor body needs peer's address for client.ini. Destruction runs in reverse, so the
// connection goes before the app.
struct ItemFixture {
  fixtures::App app;
  testsupport::WebPeer peer;
  Connection db = app.open(app.questionDb());
  ItemFixture() {
    // Two numbers for one room; the tests expect wsNow to be the first of them, 08.
    app.add(app.projectDb(), {"computerInfo", {"testroomno", "wsNo"}, {{"101", "08"}, {"101", "09"}}});
    app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\nproid=P1\r\n").toUtf8());
    db.execute("insert into exam (exm_no, test_id) values ('E1', '3001'), ('E2', '3002')");
    db.execute("insert into stu_exm (stu_no, exm_no, exm_endtime) values ('1001', 'E1', '2026/12/21 10:00:00')");
    // Student 1001 now has an ended E1, an open E2 and a second, open E1, in that order. The
    // expected test id is E2's 3002: a lookup that ignored exm_endtime, or took the last row,
    // would give 3001.
    db.execute("insert into stu_exm (stu_no, exm_no, exm_endtime) values ('1001', 'E2', null), ('1001', 'E1', null)");
  }
};

}  // namespace

TEST(WorkstationList, ItemLayoutRepliesAndNotices) {
  struct Case {
    PeerReply reply;
    QStringList items;
    bool enabled;
  };
  // The text is split at each bar and nothing is dropped or trimmed, so 3||5| gives 3, an empty
  // item, 5 and another empty item. The prompt goes in front only when there are numbers. An
  // element that is there but empty means none free, a missing one means no list, and both disable
  // the control.
  const Case cases[] = {
      {xml("<root><allwsno>7</allwsno></root>"), {kPrompt, "7"}, true},
      {xml("<root><allwsno>12|15|21</allwsno></root>"), {kPrompt, "12", "15", "21"}, true},
      {xml("<root><allwsno>3||5|</allwsno></root>"), {kPrompt, "3", "", "5", ""}, true},
      {xml("<root><allwsno> 3 </allwsno></root>"), {kPrompt, " 3 "}, true},
      {xml("<root><allwsno></allwsno></root>"), {kNoneFree}, false},
      {xml("<root><error>考生不存在</error></root>"), {kNoList}, false},
      {xml("<root><x><allwsno>1</allwsno></x></root>"), {kNoList}, false},  // not a direct child
      {xml("<html><body>error</body>"), {kNoList}, false},
      {xml(""), {kNoList}, false},
      {PeerReply::closing(), {kNoList}, false},
  };
  ItemFixture f;
  for (const auto& c : cases) {
    f.peer.queue(kPage, c.reply);
    QString gcWeb;
    // An error left from earlier work makes the last check of the loop mean something: the load
    // has to end with the error cleared, even where the reply cannot be used.
    platform::err().set(5, "earlier");
    const workstation::WorkstationList list = workstation::LoadWorkstationList("1001", gcWeb);
    EXPECT_TRUE(list.setWsNow);
    EXPECT_EQ(list.wsNow, "08");
    EXPECT_TRUE(list.fill);
    EXPECT_EQ(list.items, c.items);
    EXPECT_EQ(list.enabled, c.enabled);
    // The server address reaches the caller whatever the reply was, a closed connection included.
    EXPECT_EQ(gcWeb, f.peer.url(""));
    EXPECT_FALSE(platform::err().isSet());
  }
  const auto seen = f.peer.requests();
  // One request per case, so a failed one is not repeated. It has to be an ASSERT because seen[0]
  // is read next.
  ASSERT_EQ(seen.size(), std::size(cases));
  // The first open attempt the database returns gives the test id.
  EXPECT_EQ(seen[0].body,
            "<?xml version='1.0' ?>\r\n<root>\r\n<StuNo>1001</StuNo>\r\n<testid>3002</testid>\r\n"
            "<proid>P1</proid></root>\r\n");
}

TEST(WorkstationList, NoOpenAttemptOrNoDatabasePostsNothing) {
  ItemFixture f;
  // A null number, a student without attempts, and a number whose quotes must be compared as text:
  // read as SQL it would match existing rows and a request would go out.
  for (const QString& stuNo : {QString(), QString("1002"), QString("1001' or '1'='1")}) {
    // Without an open attempt the caller's string stays as it was, whereas the test above has it
    // filled.
    QString gcWeb = "kept";
    const auto list = workstation::LoadWorkstationList(stuNo, gcWeb);
    EXPECT_EQ(list.items, QStringList{kNoList});
    EXPECT_FALSE(list.enabled);
    EXPECT_EQ(list.wsNow, "08");
    EXPECT_EQ(gcWeb, "kept");
  }
  EXPECT_TRUE(f.peer.requests().isEmpty());
  // Without databases: an empty workstation number and the notice.
  testsupport::TempApp bare;
  QString gcWeb;
  const auto list = workstation::LoadWorkstationList("1001", gcWeb);
  // The number is still to be set, to an empty text, when it cannot be looked up.
  EXPECT_TRUE(list.setWsNow);
  EXPECT_EQ(list.wsNow, "");
  EXPECT_EQ(list.items, QStringList{kNoList});
  EXPECT_FALSE(platform::err().isSet());
}

TEST(WorkstationList, PlatformLayoutAsksNobody) {
  struct Case {
    const char* ini;
    bool fill;
  };
  // The redu folder exists in all four cases, so item_id alone decides fill: REDU in either letter
  // case leaves the list alone, an empty or different id puts in the notice.
  const Case cases[] = {{"[initInfo]\r\nitem_id=REDU\r\n", false},
                        {"[initInfo]\r\nitem_id=redu\r\n", false},
                        {"[initInfo]\r\nitem_id=\r\n", true},
                        {"[initInfo]\r\nitem_id=DAVU\r\n", true}};
  for (const auto& c : cases) {
    testsupport::TempApp app;
    app.mkdir("redu");
    app.write("client.ini", c.ini);
    QString gcWeb;
    const auto list = workstation::LoadWorkstationList("1001", gcWeb);
    EXPECT_FALSE(list.setWsNow);
    EXPECT_EQ(list.fill, c.fill) << c.ini;
    if (c.fill) {
      EXPECT_EQ(list.items, QStringList{kNoList});
    }
    EXPECT_FALSE(list.enabled);
  }
}

TEST(WorkstationList, UnusedMembers) {
  testsupport::TempApp app;
  testsupport::WebPeer peer;
  peer.queue("/InteractData/XmlCheckTestQx.aspx", xml("<root><error>ok</error></root>"));
  EXPECT_FALSE(workstation::PostCheckTestQx(peer.url(""), "1001", "E1", "3001"));
  peer.queue("/up", {200, {}, "<html><body>done</body></html>"});
  EXPECT_EQ(workstation::UploadByBrowser(peer.url("/up"), "--b\r\ndata\r\n--b--\r\n", "b"),
            "<html><body>done</body></html>");
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2);
  EXPECT_TRUE(seen[0].body.contains("<StuNo>1001</StuNo>\r\n<ExamNo>E1</ExamNo>\r\n<lnTestId>3001</lnTestId>"));
  // The boundary argument only goes into the header and the body is sent unchanged, so a caller
  // must build the body with that same boundary.
  EXPECT_EQ(seen[1].header("Content-Type"), "multipart/form-data; boundary=b");
  EXPECT_EQ(seen[1].body, "--b\r\ndata\r\n--b--\r\n");
  peer.stop();
  // With the peer stopped the upload returns an empty text and throws nothing.
  EXPECT_EQ(workstation::UploadByBrowser(peer.url("/up"), "x", "b"), "");
}
