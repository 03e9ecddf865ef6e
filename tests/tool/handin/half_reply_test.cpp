// The hand-in server lookup against a web server that sends half a reply and closes: staff get
// the lookup's own message and nothing is uploaded.
#include "upload_fixture.h"

using common::schema::Layout;
using handintest::kLookup;
using handintest::Upload;
using testsupport::PeerReply;

TEST_F(Upload, LookupCutShortNamesNoServer) {
  const QString failedPost = QStringLiteral("向服务器提交信息时出错，请检查网络连接和服务器地址设置!");
  const QString notXml = QStringLiteral("服务器WEB地址不正确，请核实服务器地址！");
  const QByteArray whole = handintest::lookupReply("http://127.0.0.1:1/receiver");
  struct Case {
    const char* name;
    QByteArray reply;
    QString message;
  };
  const Case cases[] = {
      {"cut inside its length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(whole.size()) + "\r\n\r\n" +
           whole.left(whole.size() / 2),
       failedPost},
      {"no length, cut", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + whole.left(whole.size() / 2), notXml},
  };
  for (const Case& c : cases) {
    layout(Layout::Item);
    ui.clear();
    PeerReply r;
    r.raw = c.reply;
    web.queue(kLookup, r);
    EXPECT_EQ(run(), c.message) << c.name;
    EXPECT_EQ(ui.texts(), QStringList{c.message}) << c.name;
  }
}
