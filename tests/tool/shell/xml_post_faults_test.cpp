// The XML post against a server that sends half a reply and closes: a reply cut inside its
// declared length or inside a chunk is a transport failure (555), never a reply.
#include "common/xml_request.h"
#include "platform/current_error.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"
#include "tool/shell/xml_post.h"

#include <gtest/gtest.h>

using testsupport::PeerReply;

namespace {

PeerReply raw(const QByteArray& bytes) {
  PeerReply r;
  r.raw = bytes;
  return r;
}

}  // namespace

TEST(PostXmlToServer, HalfARepliesAndClosedConnections) {
  testsupport::TempApp app;
  testsupport::WebPeer peer;
  const QString page = "/InteractData/XmlGetLocalServerInfo.aspx";
  struct Case {
    const char* name;
    QByteArray reply;
    QString text;
    bool error555;
  };
  const Case cases[] = {
      {"body cut inside its length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 300\r\n\r\n<?xml "
       "version=\"1.0\"?><root><error></error>",
       "", true},
      {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n<root><error></er", "", true},
      {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-Ty", "", true},
      // Without a length the close ends the body: the text arrives as it is, for the readers to refuse.
      {"no length, closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<root><err", "<root><err", false},
  };
  for (const Case& c : cases) {
    peer.queue(page, raw(c.reply));
    QString doc = common::XmlRequest().add("stuno", "512").text(true);
    EXPECT_EQ(Module1::PostXmlToServer(peer.url(page), doc), c.text) << c.name;
    EXPECT_EQ(platform::err().number(), c.error555 ? 555 : 0) << c.name;
  }
}
