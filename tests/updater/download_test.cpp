/*
 * Drives the package download of Upgrade against a real nginx and against a peer with scripted
 * replies. A download asks for the length with HEAD, derives a chunk size from it and fetches
 * consecutive byte ranges into tmp/setup.rar. The peer's replies are queued ahead, the one for
 * HEAD first, and its request list grows across cases, so the tests count from a mark taken before
 * each download. Every failure has to look the same to the user and leave no package file, which
 * expectFailure checks in one place.
 */
#include "platform/shell_files.h"
#include "tests/support/free_port.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/updater/updater_support.h"
#include "updater/upgrade.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

using platform::MsgIcon;
using testsupport::PeerReply;
using testsupport::readFile;

namespace {

const QString kPackage = QStringLiteral("/uploads/soft/setup.rar");

// Bytes that depend on their position. With i * 7 alone the pattern would repeat every 256 bytes
// and all 1024-byte chunks would be equal; the slow i / 251 term makes a repeated or swapped chunk
// show.
QByteArray content(int size) {
  QByteArray b(size, '\0');
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

// The ranges a package of that length is fetched in.
QStringList expectedRanges(int length) {
  QStringList out;
  const int chunk = updater::Upgrade::ChunkSize(length);
  // Range ends are inclusive and the last one is cut to the length: 1500 bytes in chunks of 1024
  // give 0-1023 and 1024-1499. The 64-bit start keeps the addition from overflowing near the
  // largest length.
  for (qint64 start = 0; start < length; start += chunk)
    out << QStringLiteral("GET bytes=%1-%2").arg(start).arg(std::min<qint64>(start + chunk - 1, length - 1));
  return out;
}

// A reply sent byte for byte as given.
PeerReply raw(const QByteArray& bytes) {
  PeerReply r;
  r.raw = bytes;
  return r;
}

void expectFailure(const testsupport::ScriptedUi& ui, const updater::Upgrade& w, const QString& file) {
  // Stops this helper before boxes()[0] is read from an empty list, but the calling test goes on.
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].text, "下载失败");
  EXPECT_EQ(ui.boxes()[0].title, "温馨提示");
  EXPECT_EQ(ui.boxes()[0].icon, MsgIcon::Critical);
  EXPECT_EQ(w.Label2, "升级文件下载失败");
  EXPECT_FALSE(QFileInfo::exists(file));
}

}  // namespace

TEST(UpdaterDownload, ChunkSizes) {
  // Each limit belongs to the smaller chunk: 1024 bytes still go one at a time, 1025 go in chunks
  // of 1024. A length of 0 gives 1, so a loop stepping by the chunk size always advances.
  const struct {
    int32_t length, chunk;
  } cases[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 1024}, {1024000, 1024}, {1024001, 1024000}, {2147483647, 1024000}};
  for (const auto& c : cases) EXPECT_EQ(updater::Upgrade::ChunkSize(c.length), c.chunk) << c.length;
}

TEST(UpdaterDownload, RangesFromNginx) {
  updtest::UpdaterApp app;
  const QString root = app.root() + "/www";
  testsupport::NginxPeer nginx(root);
  ASSERT_TRUE(nginx.running());
  // 500 means 500 requests of one byte each; 1025 and 1024001 leave a last range of a single byte.
  for (const int length : {500, 1025, 1500, 1024001}) {
    SCOPED_TRACE(length);
    const QByteArray data = content(length);
    testsupport::writeFile(root + "/uploads/soft/setup.rar", data);
    // An old package in tmp is removed, never appended to.
    const QString file = app.write("tmp/setup.rar", "old package bytes");
    const int before = nginx.log().size();
    testsupport::ScriptedUi ui;
    updater::Upgrade w;
    w.gcweb = nginx.url("");
    w.DownloadUpdatePackage();
    EXPECT_TRUE(ui.boxes().isEmpty());
    EXPECT_EQ(readFile(file), data);
    EXPECT_EQ(w.ProgressBar1, 100);
    EXPECT_EQ(w.Label2, "升级下载完成，正在升级...");
    QStringList log;
    // The log may lag behind the replies, so it is read again for up to a second, until it holds
    // the ranges and the one HEAD.
    for (int i = 0; i < 50 && (log = nginx.log().mid(before)).size() < expectedRanges(length).size() + 1; ++i)
      QThread::msleep(20);
    EXPECT_EQ(log, QStringList{"HEAD -"} + expectedRanges(length));
    // One connection for the whole download.
    const QStringList connections = nginx.connections().mid(before);
    EXPECT_EQ(connections.size(), log.size());
    // Every entry equals the first. value(0) gives an empty text on an empty list, where an index
    // would fail.
    EXPECT_EQ(connections.count(connections.value(0)), connections.size());
  }
}

// A server that ignores Range, with the length announced or not: the download fails and the
// package file never held more than the range asked for.
TEST(UpdaterDownload, ServerSendingMoreThanTheRange) {
  testsupport::WebPeer peer;
  const QByteArray whole(3 * 1024 * 1024, 'w');
  struct Case {
    const char* what;
    PeerReply reply;
  } cases[] = {{"announced", PeerReply{200, {}, whole}}, {"until close", [&] {
                                                            PeerReply r;
                                                            r.raw =
                                                                "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + whole;
                                                            return r;
                                                          }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app;
    const QString file = app.write("tmp/setup.rar", "old");
    // A length of 2048 makes the chunk 1024, so the first range is 0-1023 and the file may never
    // exceed 1024 bytes.
    peer.queue(kPackage, PeerReply{200, {{"Content-Length", "2048"}}, ""});
    peer.queue(kPackage, c.reply);
    const int before = peer.requests().size();
    qint64 largest = -1;
    // The hook only watches: it returns false, so nothing fails, and notes the package's size
    // whenever a file operation names it.
    platform::shellfiles::setFaultHook([&](const QString& p) {
      if (p == file) largest = std::max(largest, QFileInfo(p).size());
      return false;
    });
    testsupport::ScriptedUi ui;
    updater::Upgrade w;
    w.gcweb = peer.url("");
    w.DownloadUpdatePackage();
    platform::shellfiles::setFaultHook({});
    expectFailure(ui, w, file);
    EXPECT_EQ(peer.requests().size() - before, 2);
    // Still -1 if the hook never saw the package, in which case the upper limit below would prove
    // nothing.
    EXPECT_GE(largest, 0);
    EXPECT_LE(largest, 1024);
  }
}

TEST(UpdaterDownload, FailuresLeaveNoPackage) {
  testsupport::WebPeer peer;
  struct Case {
    const char* what;
    QList<PeerReply> replies;  // HEAD first, then the ranges
    // HEAD is counted too, so 1 means that an unusable length ended the download before any range.
    // Each case queues exactly as many replies as it expects requests, which leaves none over for
    // the next case.
    int requests;
  } cases[] = {
      {"no Content-Length", {raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")}, 1},
      {"length not a number", {PeerReply{200, {{"Content-Length", "12abc"}}, ""}}, 1},
      {"length beyond 32 bits", {PeerReply{200, {{"Content-Length", "2147483648"}}, ""}}, 1},
      {"no package: the length of an error page", {raw("HTTP/1.1 404 Not Found\r\nContent-Length: 153\r\n\r\n")}, 1},
      {"short range", {PeerReply{200, {{"Content-Length", "1500"}}, ""}, PeerReply{206, {}, QByteArray(1000, 'x')}}, 2},
      {"error page",
       {PeerReply{200, {{"Content-Length", "3"}}, ""}, PeerReply{206, {}, "a"}, PeerReply{404, {}, "b"}},
       3},
      {"redirect",
       {PeerReply{200, {{"Content-Length", "2"}}, ""}, PeerReply{302, {{"Location", "/elsewhere"}}, "c"}},
       2},
  };
  // The short range falls 24 bytes below the 1024 asked for. In the error page case a length of 3
  // makes three one-byte ranges, and the failing second one keeps the third from being requested.
  // The redirect is not followed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app;
    const QString file = app.write("tmp/setup.rar", "old");
    for (const PeerReply& r : c.replies) peer.queue(kPackage, r);
    const int before = peer.requests().size();
    testsupport::ScriptedUi ui;
    updater::Upgrade w;
    w.gcweb = peer.url("");
    w.DownloadUpdatePackage();
    expectFailure(ui, w, file);
    EXPECT_EQ(peer.requests().size() - before, c.requests);
    // On the connection the HEAD used, a range request carries Host and Range only.
    for (const testsupport::PeerRequest& r : peer.requests().mid(before + 1)) {
      ASSERT_EQ(r.headers.size(), 2) << r.raw.toStdString();
      EXPECT_EQ(r.headers[0].first, "Host");
      EXPECT_EQ(r.headers[1].first, "Range");
    }
  }
}

TEST(UpdaterDownload, ZeroLengthAndNoServer) {
  testsupport::WebPeer peer;
  updtest::UpdaterApp app;
  app.mkdir("tmp");
  peer.queue(kPackage, PeerReply{200, {{"Content-Length", "0"}}, ""});
  testsupport::ScriptedUi ui;
  updater::Upgrade w;
  w.gcweb = peer.url("");
  w.DownloadUpdatePackage();
  EXPECT_TRUE(ui.boxes().isEmpty());
  EXPECT_EQ(w.Label2, "升级下载完成，正在升级...");
  // An empty package counts as a finished download: the file is created with nothing in it and no
  // range is asked for.
  EXPECT_TRUE(QFileInfo(app.path("tmp/setup.rar")).isFile());
  EXPECT_EQ(peer.requests().size(), 1);

  testsupport::ScriptedUi ui2;
  updater::Upgrade dead;
  dead.gcweb = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freePort());
  dead.DownloadUpdatePackage();
  // The empty package from the first half is still there, so this also shows that a server that
  // cannot be reached leaves no older file behind.
  expectFailure(ui2, dead, app.path("tmp/setup.rar"));
}
