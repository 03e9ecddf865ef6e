// The FTP hand-in against servers that break off: the data connection closed half way (with a
// success reply, a refusal, or nothing), and a server that stops reading and answering. Staff
// get the failure, never a hand-in reported as delivered.
#include "tests/support/ftp_peers.h"
#include "tool/handin/handin_upload_internal.h"
#include "upload_fixture.h"

#include <QElapsedTimer>
#include <utility>

using common::schema::Layout;
using handintest::kLookup;
using handintest::lookupReply;
using handintest::Upload;
using testsupport::PeerReply;

TEST_F(Upload, FtpPeersThatBreakOff) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  const QString failed = QStringLiteral("上传答题结果失败！");
  const QString mismatch = QStringLiteral("上传文件大小与本地文件不一致，请重新上传！");
  // Whether the client still writes when the cut comes decides which failure it sees first.
  struct Case {
    const char* what;
    QStringList options;
    QStringList messages;
  };
  const Case cases[] = {
      {"closed half way, then 226",
       {"--abort-store-after", "200000", "--abort-store-reply", "226 Transfer complete."},
       {mismatch, failed}},
      {"closed half way, then 426", {"--abort-store-after", "200000"}, {failed}},
      {"stops reading and answering", {"--stall-store-after", "200000"}, {failed}},
  };
  // Each case ends at the time-out: a short one keeps the test quick.
  const int16_t saved = std::exchange(handin::detail::ftpTimeoutSeconds, int16_t{2});
  for (const Case& c : cases) {
    testsupport::PyFtpPeer ftp(c.options);
    ASSERT_TRUE(ftp.running()) << c.what;
    layout(Layout::Item);
    testsupport::writeFile(file, QByteArray(3 << 20, 'h'));
    ui.clear();
    ui.answer(platform::MsgResult::No);  // no more waiting after the time-out
    web.queue(kLookup, PeerReply(200, {}, lookupReply("ftp://127.0.0.2", "cand", "pw")));
    const QString message = run();
    EXPECT_TRUE(c.messages.contains(message)) << c.what << ": " << message.toStdString();
    EXPECT_EQ(ui.texts().last(), message) << c.what;
  }
  handin::detail::ftpTimeoutSeconds = saved;
}

// Servers that send a listing's final reply only once the client has closed the data
// connection: the size check must not run into the time-out.
TEST_F(Upload, FtpIntoServersThatWaitForTheClientsClose) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  testsupport::ProftpdPeer proftpd;
  ASSERT_TRUE(proftpd.running()) << proftpd.problem().toStdString();
  testsupport::PyFtpPeer pyftp({"--wait-client-close"});
  ASSERT_TRUE(pyftp.running());
  struct Case {
    const char* url;
    QString user, password, home;
  };
  const Case cases[] = {
      {"ftp://127.0.0.4", proftpd.user(), proftpd.password(), proftpd.home()},
      {"ftp://127.0.0.2/", "cand", "pw", pyftp.root()},
  };
  for (const Case& c : cases) {
    layout(Layout::Item);
    const QByteArray content(300000, 'p');
    testsupport::writeFile(file, content);
    ui.clear();
    web.queue(kLookup, PeerReply(200, {}, lookupReply(QString::fromUtf8(c.url), c.user, c.password)));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run(), "") << c.url;
    EXPECT_LT(clock.elapsed(), 5000) << c.url;
    EXPECT_EQ(testsupport::readFile(c.home + "/P7/R1/C2/512-17.dat"), content) << c.url;
    EXPECT_TRUE(ui.boxes().isEmpty()) << c.url;
  }
}

// Servers that answer in pieces, with multi-line replies or with a DOS-style listing: the whole
// hand-in path, size check included, goes through.
TEST_F(Upload, FtpIntoServersThatAnswerInPiecesOrInOtherForms) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  const QStringList modes[] = {{"--split"}, {"--multiline"}, {"--split", "--multiline"}, {"--dos-list"}};
  for (const QStringList& mode : modes) {
    const std::string what = mode.join(' ').toStdString();
    testsupport::PyFtpPeer ftp(mode);
    ASSERT_TRUE(ftp.running()) << what;
    layout(Layout::Item);
    QByteArray content(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 4097);
    testsupport::writeFile(file, content);
    ui.clear();
    web.queue(kLookup, PeerReply(200, {}, lookupReply("ftp://127.0.0.2", "cand", "pw")));
    EXPECT_EQ(run().toStdString(), "") << what;
    EXPECT_TRUE(testsupport::readFile(ftp.root() + "/P7/R1/C2/512-17.dat") == content) << what;
    EXPECT_TRUE(ui.boxes().isEmpty()) << what;
  }
}
