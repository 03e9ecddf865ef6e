/*
 * Sends real requests through the libcurl client to a WebPeer on the loopback address and checks
 * both sides: what the caller gets back and what the peer saw arrive. Replies are queued per path
 * before the call, and peer.requests() lists the received requests in order. A response is ok()
 * when the exchange itself worked, whatever its HTTP status; otherwise error holds a CURLE number
 * and errorText a message in Chinese. Timeouts and the library name are settings shared by the
 * whole process, so tests that change them put them back.
 */
#include "platform/http_client.h"
#include "platform/gbk.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <curl/curl.h>

using namespace platform;
using testsupport::PeerReply;
using testsupport::WebPeer;

namespace {

// Sends one POST with the body as a single in-memory piece and the caller's headers; nothing is
// added here, so tests can compare the request byte for byte.
http::Response post(const QString& url, const QByteArray& body, http::Headers headers = {}) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  r.body = {http::Piece::bytes(body)};
  return http::perform(r);
}

}  // namespace

TEST(HttpClient, PostSendsOnlyTheCallersHeaders) {
  WebPeer peer;
  ASSERT_TRUE(peer.running());
  peer.queue("/p", {200, {{"X-Reply", "1"}}, "answer"});
  const auto a = post(peer.url("/p?q=1"), "abc", {{"Content-Length", "3"}});
  ASSERT_TRUE(a.ok()) << a.errorText.toStdString();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "answer");
  // Header names are looked up without regard to case.
  EXPECT_EQ(a.header("x-reply"), "1");
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  // The whole request is compared, so an Accept or Content-Type header, which libcurl adds to a
  // POST by itself, would fail the test. Only Host is sent beyond what the caller gave.
  EXPECT_EQ(seen[0].raw, "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()) +
                             "\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(HttpClient, BodyPiecesAndFilesStreamInOrder) {
  WebPeer peer;
  testsupport::TempApp app;
  QByteArray big(300000, '\0');
  // 7 has no factor in common with 256, so each run of 256 bytes holds every byte value, zeros
  // included; a body treated as text would be cut short.
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const QString file = app.write("f.bin", big);
  http::Request r;
  r.method = "POST";
  r.url = peer.url("/up");
  r.body = {http::Piece::bytes("head"), http::Piece::fromFile(file), http::Piece::bytes("tail")};
  const auto a = http::perform(r);
  ASSERT_TRUE(a.ok()) << a.errorText.toStdString();
  // A 404 is still a completed exchange, which is why ok() held above.
  EXPECT_EQ(a.status, 404);  // nothing queued
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].body, "head" + big + "tail");
  // "head" and "tail" add 4 bytes each, giving 300008.
  EXPECT_EQ(seen[0].header("Content-Length"), QByteArray::number(big.size() + 8));
  // libcurl by default announces large bodies with Expect: 100-continue and may wait for the
  // server's answer; the client must suppress that.
  EXPECT_TRUE(seen[0].header("Expect").isEmpty());
  EXPECT_TRUE(seen[0].header("Content-Type").isEmpty());

  // The missing file has to be noticed before the request goes out, and the message must name it.
  r.body = {http::Piece::fromFile(app.path("missing.bin"))};
  const auto missing = http::perform(r);
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.errorText.contains("missing.bin"));
  EXPECT_EQ(peer.requests().size(), 1);  // nothing was sent
}

TEST(HttpClient, HeadRangeAndDownloadToFile) {
  WebPeer peer;
  testsupport::TempApp app;
  // A reply to HEAD announces a length but carries no body, so the client must not wait for 1234
  // bytes.
  peer.queue("/h", {200, {{"Content-Length", "1234"}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, ""});
  peer.queue("/r", {206, {{"Content-Range", "bytes 2-5/10"}}, "2345"});
  peer.queue("/d", {200, {}, "downloaded"});

  http::Request head;
  head.method = "HEAD";
  head.url = peer.url("/h");
  const auto h = http::perform(head);
  ASSERT_TRUE(h.ok()) << h.errorText.toStdString();
  // rawHeaders keeps the status line and the blank line that ends the headers.
  EXPECT_TRUE(h.rawHeaders.startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(h.rawHeaders.contains("Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"));
  EXPECT_TRUE(h.rawHeaders.endsWith("\r\n\r\n"));
  EXPECT_EQ(h.header("content-length"), "1234");

  http::Request range;
  range.url = peer.url("/r");
  // Both ends are included, so 2-5 is four bytes; the client puts "bytes=" in front, as the
  // request seen by the peer shows.
  range.range = "2-5";
  const auto g = http::perform(range);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.status, 206);
  EXPECT_EQ(g.body, "2345");

  http::Request down;
  down.url = peer.url("/d");
  // The old content is longer than the 10 bytes to come, so a file that was not emptied first
  // would keep a tail of it.
  down.downloadTo = app.write("out.bin", "old content that is longer");
  const auto d = http::perform(down);
  ASSERT_TRUE(d.ok());
  // The body goes to the file alone, yet bodySize still counts it.
  EXPECT_TRUE(d.body.isEmpty());
  EXPECT_EQ(d.bodySize, 10);
  EXPECT_EQ(testsupport::readFile(down.downloadTo), "downloaded");

  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[1].header("Range"), "bytes=2-5");
}

TEST(HttpClient, OnlyHttpAndHttpsAlsoOnRedirects) {
  WebPeer peer;
  peer.queue("/a", {302, {{"Location", "/b"}}, ""});
  peer.queue("/b", {200, {}, "followed"});
  peer.queue("/c", {302, {{"Location", "file:///etc/hostname"}}, ""});
  peer.queue("/e", {302, {{"Location", "ftp://127.0.0.1:1/x"}}, ""});
  http::Request r;
  r.url = peer.url("/a");
  const auto a = http::perform(r);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.body, "followed");
  for (const char* path : {"/c", "/e"}) {
    r.url = peer.url(path);
    const auto refused = http::perform(r);
    EXPECT_EQ(refused.error, CURLE_UNSUPPORTED_PROTOCOL) << path;
    // The message ends with the address that was refused, which is the redirect's target and not
    // the URL the call began with.
    EXPECT_TRUE(
        refused.errorText.endsWith(path == QLatin1String("/c") ? "file:///etc/hostname" : "ftp://127.0.0.1:1/x"))
        << refused.errorText.toStdString();
  }
  // An address without a scheme is refused too, and httpx shows that the whole scheme is compared,
  // not just its first letters.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/", "127.0.0.1/x", "httpx://127.0.0.1/"}) {
    r.url = url;
    EXPECT_EQ(http::perform(r).error, CURLE_UNSUPPORTED_PROTOCOL) << url;
  }
}

// Staff read the failure in Chinese, with the server's address and port.
TEST(HttpClient, TransportFailuresCarryNumberAndText) {
  WebPeer peer;
  WebPeer tls(WebPeer::Options{.tls = true});
  peer.queue("/closed", PeerReply::closing());
  peer.queue("/reset", PeerReply::resetting());
  PeerReply slow{200, {}, "late"};
  // Four seconds, well past the total of 1000 ms set below, so the call ends before the reply
  // comes.
  slow.delaySeconds = 4;
  peer.queue("/slow", slow);
  // One byte over the limit: 4194305 against the 4194304 named in the expected message.
  peer.queue("/long", {200, {}, QByteArray(http::kReplyLimit + 1, 'x')});
  const QString at = QString::fromUtf8("：127.0.0.1 端口 ") + QString::number(peer.port());
  // Kept so the last line of the test can put it back; the short timeout would otherwise apply to
  // later tests in the process.
  const http::Timeouts saved = http::timeouts();
  http::setTimeouts({saved.connectMs, 1000});
  testsupport::ScopedEnv none("SSL_CERT_FILE", "");
  struct Case {
    QString url;
    int error;
    QString text;
  };
  // Each row is a different way to fail, with the exact message. Where the URL has no port, the
  // message gives the scheme's default, 80 for http. Names under .invalid are reserved and do not
  // resolve.
  const Case cases[] = {
      {"http://127.0.0.1:1/", CURLE_COULDNT_CONNECT, QString::fromUtf8("无法连接到服务器：127.0.0.1 端口 1")},
      {"http://no-such-host.invalid/x", CURLE_COULDNT_RESOLVE_HOST,
       QString::fromUtf8("找不到服务器：no-such-host.invalid 端口 80")},
      {peer.url("/closed"), CURLE_GOT_NOTHING, QString::fromUtf8("服务器没有回复就关闭了连接") + at},
      {peer.url("/reset"), CURLE_RECV_ERROR, QString::fromUtf8("接收服务器的回复时连接中断") + at},
      {peer.url("/slow"), CURLE_OPERATION_TIMEDOUT, QString::fromUtf8("服务器响应超时") + at},
      {peer.url("/long"), CURLE_FILESIZE_EXCEEDED, QString::fromUtf8("服务器的回复超过 4194304 字节") + at},
      {tls.url("/s"), CURLE_PEER_FAILED_VERIFICATION,
       QString::fromUtf8("服务器的安全证书未通过验证：127.0.0.1 端口 ") + QString::number(tls.port())},
      {"ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL,
       QString::fromUtf8("服务器地址不正确，只能使用 http 或 https 地址：ftp://127.0.0.1/x")},
  };
  for (const auto& c : cases) {
    const auto a = post(c.url, "x");
    EXPECT_EQ(a.error, c.error) << c.url.toStdString();
    EXPECT_EQ(a.errorText, c.text) << c.url.toStdString();
    EXPECT_TRUE(a.body.isEmpty());
  }
  http::setTimeouts(saved);
}

TEST(HttpClient, HttpsVerifiesAgainstSystemStoreAndCertFile) {
  WebPeer peer(WebPeer::Options{.tls = true});
  ASSERT_TRUE(peer.running());
  peer.queue("/s", {200, {}, "secret"});
  peer.queue("/s", {200, {}, "secret"});
  {
    testsupport::ScopedEnv none("SSL_CERT_FILE", "");
    const auto a = post(peer.url("/s"), "x");
    EXPECT_EQ(a.error, CURLE_PEER_FAILED_VERIFICATION) << a.errorText.toStdString();
  }
  {
    // The same process that was just refused must now succeed, so the certificate file has to be
    // looked up again and not kept from the first call.
    testsupport::ScopedEnv trusted("SSL_CERT_FILE", peer.caFile().toLocal8Bit());
    const auto a = post(peer.url("/s"), "x");
    ASSERT_TRUE(a.ok()) << a.errorText.toStdString();
    EXPECT_EQ(a.body, "secret");
    // The name must match too: the certificate is for 127.0.0.1 and localhost only.
    QString other = peer.url("/s");
    other.replace("127.0.0.1", "127.0.0.2");
    EXPECT_FALSE(post(other, "x").ok());
  }
}

TEST(HttpClient, TextFollowsTheReplyCharset) {
  const QString chinese = QString::fromUtf8("换机成功");
  struct Case {
    QByteArray contentType;
    QByteArray body;
    QString text;
  };
  // The response is filled by hand, without a network. Without a Content-Type the text is read as
  // UTF-8, a charset of GB2312 is decoded from GBK bytes, and quotes around the charset name do
  // not count as part of it.
  const Case cases[] = {
      {"", chinese.toUtf8(), chinese},
      {"text/plain; charset=utf-8", chinese.toUtf8(), chinese},
      {"text/html; charset=GB2312", *gbk::encode(chinese), chinese},
      {"text/html; charset=\"gbk\"", *gbk::encode(chinese), chinese},
      {"text/plain; charset=iso-8859-1", "caf\xe9", QString::fromUtf8("café")},
  };
  for (const auto& c : cases) {
    http::Response r;
    if (!c.contentType.isEmpty()) r.headers = {{"Content-Type", c.contentType}};
    r.body = c.body;
    EXPECT_EQ(r.text(), c.text) << c.contentType.constData();
  }
}

TEST(HttpClient, PostRedirectedTo302AndTo307) {
  WebPeer peer;
  // After a 302 the POST is followed by a GET without a body; after a 307 the method and the body
  // are sent again.
  peer.queue("/p", {302, {{"Location", "/g"}}, ""});
  peer.queue("/g", {200, {}, "got"});
  peer.queue("/q", {307, {{"Location", "/r"}}, ""});
  peer.queue("/r", {200, {}, "reposted"});
  const http::Timeouts saved = http::timeouts();
  // A GET that still announced three bytes would leave the peer waiting for them; the shorter
  // total time keeps such a failure brief.
  http::setTimeouts({saved.connectMs, 2000});
  const auto a = post(peer.url("/p"), "abc", {{"Content-Length", "3"}});
  EXPECT_EQ(a.body, "got") << a.errorText.toStdString();
  const auto b = post(peer.url("/q"), "abc", {{"Content-Length", "3"}});
  EXPECT_EQ(b.body, "reposted") << b.errorText.toStdString();
  http::setTimeouts(saved);
  const auto seen = peer.requests();
  // Two calls with one redirect each make four requests: /p, /g, /q, /r. Entries 1 and 3 are the
  // followed ones.
  ASSERT_EQ(seen.size(), 4);
  EXPECT_EQ(seen[1].raw.left(7), "GET /g ");
  // The caller's own Content-Length must not travel on to the GET, which has no body.
  EXPECT_TRUE(seen[1].header("Content-Length").isEmpty());
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "abc");
}

TEST(HttpClient, ContentLengthMustMatchTheBody) {
  WebPeer peer;
  // The body has 3 bytes, so one too many, one too few and a non-number are all refused, and
  // before anything reaches the peer.
  for (const QByteArray& wrong : {QByteArray("4"), QByteArray("2"), QByteArray("x")}) {
    const auto a = post(peer.url("/p"), "abc", {{"Content-Length", wrong}});
    EXPECT_EQ(a.error, CURLE_BAD_FUNCTION_ARGUMENT) << wrong.constData();
  }
  EXPECT_TRUE(peer.requests().isEmpty());
}

TEST(HttpClient, SchemeInAnyCase) {
  WebPeer peer;
  peer.queue("/a", {200, {}, "upper"});
  // The scheme in a Location header is matched without regard to case too, not just the one in the
  // caller's URL.
  peer.queue("/b", {302, {{"Location", "HTTP://127.0.0.1:" + QByteArray::number(peer.port()) + "/c"}}, ""});
  peer.queue("/c", {200, {}, "redirected"});
  struct Case {
    QString url;
    QByteArray body;
  };
  const Case cases[] = {
      {peer.url("/a").replace("http://", "HTTP://"), "upper"},
      {peer.url("/b").replace("http://", "Http://"), "redirected"},
  };
  for (const auto& c : cases) {
    const auto a = post(c.url, "x");
    ASSERT_TRUE(a.ok()) << c.url.toStdString() << ": " << a.errorText.toStdString();
    EXPECT_EQ(a.body, c.body);
  }
  WebPeer tls(WebPeer::Options{.tls = true});
  tls.queue("/s", {200, {}, "secret"});
  testsupport::ScopedEnv trusted("SSL_CERT_FILE", tls.caFile().toLocal8Bit());
  const auto s = post(tls.url("/s").replace("https://", "HTTPS://"), "x");
  ASSERT_TRUE(s.ok()) << s.errorText.toStdString();
  EXPECT_EQ(s.body, "secret");
}

// A body past the call's limit fails the call, whether its length is announced or not.
TEST(HttpClient, BodyPastTheLimitFailsTheCall) {
  WebPeer peer;
  testsupport::TempApp app;
  const QByteArray ten = "0123456789";
  // There is no Content-Length, so the body ends when the connection closes and its size is known
  // only by counting the bytes as they arrive.
  const QByteArray unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  PeerReply streamed;
  streamed.raw = unannounced + QByteArray(http::kReplyLimit + 1, 'x');
  PeerReply rangeIgnored;
  rangeIgnored.raw = unannounced + ten;
  struct Case {
    const char* name;
    PeerReply reply;
    QByteArray range;
    qint64 limit;
    bool toFile;
    bool ok;
  };
  // A body of exactly the limit passes and one byte more fails; a limit of 0 means none. A closed
  // range sets a tighter bound: 2-5 asks for 4 bytes, so a server that ignores it and sends all
  // ten fails the call although the default limit is far away. The open range 2- gives no such
  // bound, so its 8 bytes are held only to the limit of 100.
  const Case cases[] = {
      {"default limit, announced",
       {200, {}, QByteArray(http::kReplyLimit + 1, 'x')},
       {},
       http::kReplyLimit,
       false,
       false},
      {"default limit, streamed", streamed, {}, http::kReplyLimit, false, false},
      {"at the default limit", {200, {}, QByteArray(http::kReplyLimit, 'x')}, {}, http::kReplyLimit, false, true},
      {"own limit, to a file", {200, {}, ten}, {}, 9, true, false},
      {"own limit, at it", {200, {}, ten}, {}, 10, true, true},
      {"no limit", {200, {}, ten}, {}, 0, false, true},
      {"range ignored, announced", {200, {}, ten}, "2-5", http::kReplyLimit, false, false},
      {"range ignored, streamed", rangeIgnored, "2-5", http::kReplyLimit, true, false},
      {"range kept", {206, {{"Content-Range", "bytes 2-5/10"}}, "2345"}, "2-5", http::kReplyLimit, false, true},
      {"open range", {206, {{"Content-Range", "bytes 2-9/10"}}, ten.mid(2)}, "2-", 100, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.queue("/big", c.reply);
    http::Request r;
    r.url = peer.url("/big");
    r.range = c.range;
    r.bodyLimit = c.limit;
    if (c.toFile) r.downloadTo = app.path("down.bin");
    const auto a = http::perform(r);
    EXPECT_EQ(a.ok(), c.ok) << a.errorText.toStdString();
    if (c.ok) continue;
    EXPECT_EQ(a.error, CURLE_FILESIZE_EXCEEDED);
    // Just the start of the message is compared, as the number after it depends on the case.
    EXPECT_TRUE(a.errorText.startsWith(QString::fromUtf8("服务器的回复超过 "))) << a.errorText.toStdString();
    EXPECT_TRUE(a.body.isEmpty());
    if (c.toFile) {
      // What was written before the call failed may stay in the file, but not more than the bound:
      // the limit, or 4 bytes for the range 2-5.
      EXPECT_LE(QFileInfo(r.downloadTo).size(), c.range.isEmpty() ? c.limit : 4);
    }
  }

  // A HEAD may announce any length; a POST's reply has the same limit as a GET's.
  peer.queue("/h", {200, {{"Content-Length", "999999999"}}, ""});
  http::Request head;
  head.method = "HEAD";
  head.url = peer.url("/h");
  const auto h = http::perform(head);
  ASSERT_TRUE(h.ok()) << h.errorText.toStdString();
  EXPECT_EQ(h.header("Content-Length"), "999999999");
  peer.queue("/p", streamed);
  // This is the client's own post, not the helper above; it is given no limit, so the default one
  // must apply.
  EXPECT_EQ(http::post(peer.url("/p"), "<root/>").error, CURLE_FILESIZE_EXCEEDED);
}

// libcurl is loaded by the first request; a library that cannot be loaded fails each call, named.
TEST(HttpClient, AMissingClientLibraryFailsTheCallByName) {
  // Takes effect for the next request, even though earlier tests may already have used the real
  // library.
  http::setLibrary("libcurl-missing.so.4");
  http::Request r;
  r.url = "http://127.0.0.1:1/";
  const http::Response once = http::perform(r);
  http::Session session;
  const http::Response inSession = session.perform(r);
  // Put back before the checks, since the name holds for the whole process.
  http::setLibrary("libcurl.so.4");
  for (const http::Response& a : {once, inSession}) {
    EXPECT_EQ(a.error, CURLE_FAILED_INIT);
    EXPECT_TRUE(a.errorText.contains("libcurl-missing.so.4")) << a.errorText.toStdString();
  }
  // The failed load is not remembered: with the right name the same request gets as far as
  // connecting, and fails only because nothing answers on port 1.
  EXPECT_EQ(http::perform(r).error, CURLE_COULDNT_CONNECT);
}

// A server that drips its reply cannot hold a call: an exchange ends at its total time, a call
// that moves a file below its least rate; a file that keeps moving may take longer than that.
TEST(HttpClient, ADrippingServerCannotHoldTheCall) {
  WebPeer peer;
  testsupport::TempApp app;
  const QString upload = app.write("up.bin", QByteArray(1000, 'u'));
  PeerReply drip{200, {}, QByteArray(30, 'd')};
  drip.dripSeconds = 0.1;  // the whole reply would take some nine seconds
  // 45000 bytes in steps of 3000 every 0.1 s take 15 steps, longer than the 1000 ms allowed to a
  // plain exchange but far above 1024 bytes a second.
  PeerReply steady{200, {}, QByteArray(45000, 's')};
  steady.dripSeconds = 0.1;
  steady.dripBytes = 3000;  // 30 KB/s for one and a half seconds
  const http::Timeouts saved = http::timeouts();
  http::setTimeouts({saved.connectMs, 1000, 1000, 1024});
  struct Case {
    const char* name;
    PeerReply reply;
    bool uploadFile, downloadFile, ok;
  };
  // The same dripping reply is tried for a plain exchange, a download and an upload, as a call
  // that moves a file in either direction is held to its rate and not to the total time.
  const Case cases[] = {
      {"exchange", drip, false, false, false},
      {"download", drip, false, true, false},
      {"upload", drip, true, false, false},
      {"steady download", steady, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.queue("/d", c.reply);
    http::Request r;
    r.method = "POST";
    r.url = peer.url("/d");
    r.body = {c.uploadFile ? http::Piece::fromFile(upload) : http::Piece::bytes("x")};
    if (c.downloadFile) r.downloadTo = app.path("down.bin");
    QElapsedTimer clock;
    clock.start();
    const auto a = http::perform(r);
    EXPECT_EQ(a.ok(), c.ok) << a.errorText.toStdString();
    if (c.ok) {
      EXPECT_EQ(a.bodySize, c.reply.body.size());
      // Running past 1000 ms and still succeeding shows that the total time does not cut off a
      // download that keeps moving.
      EXPECT_GT(clock.elapsed(), 1000);
    } else {
      EXPECT_EQ(a.error, CURLE_OPERATION_TIMEDOUT);
      // Far less than the whole drip would take, with room for a slow machine.
      EXPECT_LT(clock.elapsed(), 4000);
    }
  }
  http::setTimeouts(saved);
}
