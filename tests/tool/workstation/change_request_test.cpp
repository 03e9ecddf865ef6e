// The move archive's upload and the workstation change request, against the scripted web server.
#include "tool/workstation/change_request.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using testsupport::PeerReply;

namespace {

// The peer queues its replies by these paths, so they have to match the pages that are called.
const char kUpPage[] = "/InteractData/upfile.aspx";
const char kChangePage[] = "/InteractData/XmlChangeWsNo.aspx";

PeerReply text(const QByteArray& body) { return {200, {{"Content-Type", "text/plain; charset=utf-8"}}, body}; }

struct Fixture {
  fixtures::App app;
  testsupport::WebPeer peer;
  testsupport::ScriptedUi ui;
  Fixture() {
    // The blank in the project id shows how it travels: escaped as P%201 in the upload's query and
    // unchanged in the XML body.
    app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\nproid=P 1\r\n").toUtf8());
    auto db = app.open(app.questionDb());
    // Each exam has its own test id, so the id in the request tells which attempt was used. E1 has
    // ended, and the empty end time of E2 leaves that one open, hence 3002.
    db.execute("insert into exam (exm_no, test_id) values ('E1', '3001'), ('E2', '3002')");
    db.execute("insert into stu_exm (stu_no, exm_no, exm_endtime) values ('1001', 'E1', '2026/12/21 10:00:00')");
    db.execute("insert into stu_exm (stu_no, exm_no, exm_endtime) values ('1001', 'E2', '')");
  }
  // The address holds only the candidate and the project. The upload itself adds the size and the
  // hash, which it takes from the file.
  QString upload(const QByteArray& content) {
    const QString file = app.write("tmp/move1001.dat", content);
    return workstation::UploadMoveFile(file, workstation::MoveFileUploadUrl(peer.url(""), "1001", "P 1"));
  }
};

}  // namespace

TEST(MoveFileUpload, RepliesAndTheRequest) {
  struct Case {
    PeerReply reply;
    QString result;
  };
  // Only the exact body "yes" turns into the success word. Other bodies come back unchanged,
  // whether they differ in case, carry a line break or belong to a status of 500. An empty body is
  // replaced by a failure text, so a caller never gets an empty result from these replies.
  const Case cases[] = {
      {text("yes"), "zuvizeupbakok"},
      {text("YES"), "YES"},
      {text("yes\r\n"), "yes\r\n"},
      {text(""), "云换机失败"},
      {{500, {{"Content-Type", "text/html"}}, "<html>error</html>"}, "<html>error</html>"},
  };
  Fixture f;
  for (const Case& c : cases) {
    f.peer.queue(kUpPage, c.reply);
    EXPECT_EQ(f.upload("archive bytes"), c.result);
  }
  // Worked out from the same 13 bytes, in capitals as the query has it.
  const QByteArray hash = QCryptographicHash::hash("archive bytes", QCryptographicHash::Md5).toHex().toUpper();
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].path, kUpPage);
  EXPECT_EQ(seen[0].query, "stuno=1001&proid=P%201&size=13&hash=" + hash + "&uptype=1");
  EXPECT_TRUE(seen[0].body.contains("filename=\"move1001.dat\"\r\nContent-Type: application/zip\r\n\r\narchive bytes"));
  // Over all five uploads the first event opens the notice and the last one closes it, so a failed
  // upload does not leave it on the screen.
  EXPECT_EQ(f.ui.events().first(), "wait:正在上传考生数据文件......");
  EXPECT_EQ(f.ui.events().last(), "waitclose");
  EXPECT_FALSE(f.ui.waitShown());
}

TEST(MoveFileUpload, EmptyArchiveMissingFileAndNoServer) {
  Fixture f;
  f.peer.queue(kUpPage, text("yes"));
  EXPECT_EQ(f.upload(""), "zuvizeupbakok");
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 1);
  // An empty archive is still sent; the hash is the well-known MD5 of no data.
  EXPECT_TRUE(seen[0].query.endsWith("&size=0&hash=D41D8CD98F00B204E9800998ECF8427E&uptype=1")) << seen[0].query.data();
  // A missing archive: nothing is posted.
  EXPECT_EQ(workstation::UploadMoveFile(f.app.path("tmp/none.dat"), f.peer.url(kUpPage) + "?stuno=1"),
            "File not found");
  // The count is still that of the upload before, so the missing file was noticed before anything
  // was sent.
  EXPECT_EQ(f.peer.requests().size(), 1);
  EXPECT_FALSE(f.ui.waitShown());
  // A server that closes the connection: the client's error text.
  f.peer.queue(kUpPage, PeerReply::closing());
  const QString failed = f.upload("x");
  // The wording comes from the network client, so the test asks only for some text that is not the
  // success word.
  EXPECT_FALSE(failed.isEmpty());
  EXPECT_NE(failed, "zuvizeupbakok");
}

TEST(ChangeRequest, RepliesAndTheBody) {
  auto xml = [](const QByteArray& body) { return PeerReply{200, {{"Content-Type", "text/xml; charset=utf-8"}}, body}; };
  struct Case {
    PeerReply reply;
    bool changed;
  };
  // The change counts only when the error element holds exactly the success text. A leading blank,
  // a full stop at the end, another element name or an HTML page with the same words all mean it
  // was not made.
  const Case cases[] = {
      {xml("<root><error>换机成功</error></root>"), true},
      {xml("<root><error> 换机成功</error></root>"), false},
      {xml("<root><error>换机成功。</error></root>"), false},
      {xml("<root><error>目标机号已被占用</error></root>"), false},
      {xml("<root><result>换机成功</result></root>"), false},
      {xml("<html><body>换机成功</body></html>"), false},
      {xml(""), false},
      {PeerReply::closing(), false},
  };
  Fixture f;
  for (const Case& c : cases) {
    f.peer.queue(kChangePage, c.reply);
    QString gcWeb;
    // The old workstation number is empty here, and the body must still carry its empty element.
    EXPECT_EQ(workstation::PostChangeWsNo("1001", "", "15", gcWeb), c.changed) << c.reply.body.data();
    // The server's address is handed out even when the change was refused or the connection
    // dropped.
    EXPECT_EQ(gcWeb, f.peer.url(""));
  }
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].path, kChangePage);
  EXPECT_EQ(
      seen[0].body,
      "<?xml version='1.0' ?>\r\n<root>\r\n<StuNo>1001</StuNo>\r\n<wsNoOld></wsNoOld>\r\n<wsNoNew>15</wsNoNew>\r\n"
      "<testid>3002</testid>\r\n<proid>P 1</proid></root>\r\n");
}

TEST(ChangeRequest, NoOpenExamSendsNothing) {
  Fixture f;
  // One number without any attempt and one that is empty take the same way out.
  for (const QString& stuNo : {QString("1002"), QString()}) {
    // A marker that shows whether the call touched its output.
    QString gcWeb = "kept";
    // An error left from earlier work has to be cleared, or the caller would take it for the
    // result of this request.
    platform::err().set(7, "earlier");
    EXPECT_FALSE(workstation::PostChangeWsNo(stuNo, "08", "15", gcWeb));
    EXPECT_EQ(gcWeb, "kept");
    EXPECT_FALSE(platform::err().isSet());
  }
  // Without a candidate database the request ends with false and the error.
  QFile::remove(f.app.questionDb());
  QString gcWeb = "kept";
  EXPECT_FALSE(workstation::PostChangeWsNo("1001", "08", "15", gcWeb));
  // Here false comes with an error, which is how a caller can tell it from having no open exam.
  EXPECT_TRUE(platform::err().isSet());
  // Covers all three calls of this test.
  EXPECT_TRUE(f.peer.requests().isEmpty());
}
