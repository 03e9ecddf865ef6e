/*
 * Posts XML documents to a local web peer and checks the exact bytes sent, the text returned and
 * the current error left behind. PostXmlToServer takes the document by reference and adds the
 * proid element to it, so the caller's text afterwards equals the body that went out. It reports
 * failure through an empty result and the current error 555, not through an exception. The peer
 * has to have its reply queued before the call.
 */
#include "tool/shell/xml_post.h"
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace Module1;
using common::XmlRequest;
using platform::err;
using testsupport::PeerReply;
using testsupport::WebPeer;

namespace {
const QString kPage = "/InteractData/XmlGetExamSeting.aspx";
// The description that goes with error 555, the same for an empty reply and for a closed
// connection.
const QString kEmpty = QString::fromUtf8("返回信息为空");
}  // namespace

TEST(PostXmlToServer, SendsTheDocumentWithProidAndNothingElse) {
  testsupport::TempApp app;
  app.write("client.ini", "[initInfo]\nproid=12\n");
  WebPeer peer;
  ASSERT_TRUE(peer.running());
  peer.queue(kPage, {200, {}, "<root><error></error></root>"});
  QString doc = XmlRequest().add("testid", "7").text();
  ASSERT_EQ(doc, "<?xml version='1.0' ?>\r\n<root>\r\n<testid>7</testid>\r\n</root>");
  // The proid element goes directly before the closing root tag and brings no line break of its
  // own, so the two share a line.
  const QString expected = "<?xml version='1.0' ?>\r\n<root>\r\n<testid>7</testid>\r\n<proid>12</proid></root>";

  EXPECT_EQ(PostXmlToServer(peer.url(kPage), doc), "<root><error></error></root>");
  EXPECT_FALSE(err().isSet());
  EXPECT_EQ(doc, expected);
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  // Compares the request as a whole, so any further header, such as a content type or user agent,
  // would fail here. The text is plain ASCII, so its length in characters equals its length in
  // bytes.
  EXPECT_EQ(seen[0].raw,
            "POST " + kPage.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()) +
                "\r\nContent-Length: " + QByteArray::number(expected.size()) + "\r\n\r\n" + expected.toLatin1());
}

TEST(PostXmlToServer, ChineseBodyArrivesWholeAndValuesCannotAddMarkup) {
  testsupport::TempApp app;  // no client.ini: an empty proid element
  WebPeer peer;
  peer.queue(kPage, {200, {}, "ok"});
  const QString name = QString::fromUtf8("张三丰");
  // text(true) ends the document with a line break after the root tag, so proid cannot simply be
  // put in at a fixed distance from the end. The note holds a closing root tag of its own, which
  // must arrive escaped and must not draw the insertion to it.
  QString doc = XmlRequest().add("stu_name", name).add("note", "a</root>&\"'<b>").text(true);
  EXPECT_EQ(PostXmlToServer(peer.url(kPage), doc), "ok");
  const QString sent = "<?xml version='1.0' ?>\r\n<root>\r\n<stu_name>" + name +
                       "</stu_name>\r\n<note>a&lt;/root&gt;&amp;&quot;&apos;&lt;b&gt;</note>\r\n"
                       "<proid></proid></root>\r\n";
  EXPECT_EQ(doc, sent);
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].body, sent.toUtf8());
  // The length counts UTF-8 bytes: the three characters of the name take nine, and counting
  // characters would cut the body short.
  EXPECT_EQ(seen[0].header("Content-Length"), QByteArray::number(sent.toUtf8().size()));
  EXPECT_EQ(seen[0].body.count("<proid>"), 1);
}

TEST(PostXmlToServer, RepliesAndFailures) {
  testsupport::TempApp app;
  WebPeer peer;
  struct Case {
    const char* name;
    PeerReply reply;
    QString text;
    bool error555;
  };
  const QByteArray page500 = "<html><body>Server Error</body></html>";
  // The status code does not decide: a 500 page comes back as text without an error, while a 200
  // with an empty body counts as a failure. The third reply has to be decoded by the charset it
  // declares.
  const Case cases[] = {
      {"empty 200", {200, {}, ""}, "", true},
      {"html 500", {500, {{"Content-Type", "text/html"}}, page500}, QString::fromLatin1(page500), false},
      {"gbk reply",
       {200, {{"Content-Type", "text/xml; charset=gb2312"}}, "<error>\xbb\xbb\xbb\xfa</error>"},
       QString::fromUtf8("<error>换机</error>"),
       false},
      {"closed", PeerReply::closing(), "", true},
  };
  for (const auto& c : cases) {
    peer.queue(kPage, c.reply);
    err().set(53, "File not found");  // an earlier failure must not survive the call
    QString doc = XmlRequest().text();
    EXPECT_EQ(PostXmlToServer(peer.url(kPage), doc), c.text) << c.name;
    EXPECT_EQ(err().number(), c.error555 ? 555 : 0) << c.name;
    EXPECT_EQ(err().description(), c.error555 ? kEmpty : QString()) << c.name;
  }
  QString doc = XmlRequest().text();
  // A port where nothing is expected to listen, a text that is no address and an empty one all end
  // the same way, without an exception.
  for (const QString& url : {QString("http://127.0.0.1:1/x"), QString("no address"), QString()}) {
    EXPECT_EQ(PostXmlToServer(url, doc), "");
    EXPECT_EQ(err().number(), 555);
  }
}

TEST(PostXmlToServer, HttpsNeedsATrustedCertificate) {
  testsupport::TempApp app;
  WebPeer peer(WebPeer::Options{.tls = true});
  ASSERT_TRUE(peer.running());
  peer.queue(kPage, {200, {}, "<root/>"});
  QString doc = XmlRequest().text();
  {
    // With no authority file named, the certificate of the peer is unknown and the call must fail
    // like any other transport failure.
    testsupport::ScopedEnv none("SSL_CERT_FILE", "");
    EXPECT_EQ(PostXmlToServer(peer.url(kPage), doc), "");
    EXPECT_EQ(err().number(), 555);
  }
  // Same server and same document; only the authority file differs, so the success is due to the
  // certificate check.
  testsupport::ScopedEnv trusted("SSL_CERT_FILE", peer.caFile().toLocal8Bit());
  EXPECT_EQ(PostXmlToServer(peer.url(kPage), doc), "<root/>");
  EXPECT_FALSE(err().isSet());
}
