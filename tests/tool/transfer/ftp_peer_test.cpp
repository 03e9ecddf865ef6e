// The client against real servers on loopback: vsftpd for the hand-in exchange, proftpd, a
// misbehaving pyftpdlib server, and a raw scripted peer for exact piece boundaries.
#include "platform/current_error.h"
#include "platform/socket/winsock.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tool/transfer/cftp_connection.h"
#include "tool/transfer/mftp_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using testsupport::ProftpdPeer;
using testsupport::PyFtpPeer;
using testsupport::RawFtpPeer;
using testsupport::VsftpdPeer;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of any peer. In a helper it would leave just the helper and the test would run on.
#define NEED_PEERS() \
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root (port 21)"

// The product 13 * i repeats every 256 bytes, so alone it would hide a lost or doubled block of
// 256. The i / 509 term shifts the sequence by one every 509 bytes: b[0] and b[256] are both 0,
// but b[512] comes from 6656 + 1 = 6657, which leaves 1.
QByteArray pattern(int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return b;
}

// Builds a configured client with its own application folder and scripted message boxes. app and
// ui are declared before c, so they exist before the connection does and outlive it. The signal
// handlers hold this, so a Client must not be copied or moved.
struct Client {
  Client(const QString& server, const QString& user, const QString& password, int16_t timeout = 10) {
    c.setTimeout(timeout);
    c.setFtpServer(server);
    c.setUserName(user);
    c.setPassword(password);
    // Connected before any test can call Connect, so states and trace cover the login too.
    QObject::connect(&c, &CFtpConnection::StateChanged, [this](int32_t s) { states.append(s); });
    QObject::connect(&c, &CFtpConnection::ReplyMessage, [this](const QString& m) { trace += m; });
  }
  // The command words the client sent, in order.
  QStringList sent() const {
    QStringList words;
    // The trace mixes commands with server replies. Replies open with a digit, so three or four
    // capitals at the start of a line mark a command: "PASS **********" gives PASS.
    static const QRegularExpression cmd("^([A-Z]{3,4})\\b");
    for (const QString& line : trace.split("\r\n")) {
      const auto m = cmd.match(line);
      if (m.hasMatch() && !line.startsWith("Connecting")) words.append(m.captured(1));
    }
    return words;
  }
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  CFtpConnection c;
  QList<int32_t> states;
  QString trace;
};

// ---- vsftpd ----

class VsftpdHandIn : public ::testing::TestWithParam<int> {};

// Runs the whole exchange for one file size: make the folders, enter the last one, upload, then
// read the size back from a listing. The server's copy is also compared byte for byte, since a
// right size alone would not show damaged content.
TEST_P(VsftpdHandIn, ExchangeUploadsByteExactAndListsTheSize) {
  NEED_PEERS();
  VsftpdPeer server;
  ASSERT_TRUE(server.running());
  Client k("127.0.0.1", server.user(), server.password());
  const QByteArray content = pattern(GetParam());
  const QString path = k.app.write("tmp/512-17.dat", content);
  k.c.setPassiveMode(true);
  ASSERT_TRUE(k.c.Connect());
  for (int round = 0; round < 2; ++round) {
    // The second round finds the folders there already; the hand-in ignores these results.
    EXPECT_EQ(k.c.CreateDirectory("/R1"), round == 0);
    EXPECT_EQ(k.c.CreateDirectory("/R1/17"), round == 0);
    EXPECT_EQ(k.c.CreateDirectory("/R1/17/C2"), round == 0);
  }
  EXPECT_TRUE(k.c.SetCurrentDirectory("/R1/17/C2/"));
  ASSERT_TRUE(k.c.UploadFile(path, "512-17.dat", 1, 0));
  // The name is asked for in another letter case than it was stored in, so the lookup in the
  // listing has to ignore case.
  EXPECT_EQ(MFtpSupport::GetFtpFileSize(k.c, "512-17.DAT", true), content.size());
  EXPECT_EQ(testsupport::readFile(server.home() + "/R1/17/C2/512-17.dat"), content);
  // Login gives USER, PASS and PWD, and the two rounds give six MKD. The upload sends TYPE, opens
  // a passive connection and puts REST ahead of STOR; the size check adds the last PASV and LIST
  // without a new TYPE. The list is taken before the close, so it holds no command for that.
  EXPECT_EQ(k.sent(), QStringList({"USER", "PASS", "PWD", "MKD", "MKD", "MKD", "MKD", "MKD", "MKD", "CWD", "TYPE",
                                   "PASV", "REST", "STOR", "PASV", "LIST"}));
  EXPECT_TRUE(k.trace.contains("PASS **********\r\n"));
  EXPECT_FALSE(k.trace.contains(server.password()));
  EXPECT_TRUE(k.ui.boxes().isEmpty());
  EXPECT_TRUE(k.c.CloseConnection());
  // 221 is FTP's goodbye. The last reply must stay readable after the connection has ended.
  EXPECT_TRUE(k.c.GetLastServerResponse().startsWith("221"));
  EXPECT_FALSE(k.c.Busy());
}

// 0 is the empty file, which must still arrive as a file. 8194 is exactly twice 4097, while 10000
// leaves 1806 bytes over, so uploads with and without a remainder are both covered; the last size
// is 3145745 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, VsftpdHandIn, ::testing::Values(0, 100, 4097, 8194, 10000, 3 * 1024 * 1024 + 17));

// Passive mode is not set here, so this also pins active mode as the default: the client listens
// and tells the server where to connect.
TEST(Vsftpd, ActiveModeUploadAndDownload) {
  NEED_PEERS();
  VsftpdPeer server;
  ASSERT_TRUE(server.running());
  Client k("127.0.0.1", server.user(), server.password());
  const QByteArray content = pattern(50000);
  ASSERT_TRUE(k.c.Connect()) << k.trace.toStdString();
  ASSERT_TRUE(k.c.UploadFile(k.app.write("a.dat", content), "a.dat", 1, 0));
  // The last two numbers of PORT are the high and low byte of the port: 4 * 256 + 76 = 1100. The
  // download below must move on to 4 * 256 + 77 = 1101 instead of using the same port again.
  EXPECT_TRUE(k.trace.contains("PORT 127,0,0,1,4,76\r\n"));
  EXPECT_EQ(testsupport::readFile(server.home() + "/a.dat"), content);
  const QString local = k.app.path("back.dat");
  testsupport::writeFile(local, QByteArray(90000, 'x'));  // an older, longer file is replaced
  ASSERT_TRUE(k.c.DownloadFile("a.dat", local, 1, 0));
  EXPECT_TRUE(k.trace.contains("PORT 127,0,0,1,4,77\r\n"));
  EXPECT_EQ(testsupport::readFile(local), content);
}

TEST(Vsftpd, AnonymousLoginWithEmptyUserName) {
  NEED_PEERS();
  VsftpdPeer server;
  ASSERT_TRUE(server.running());
  Client k("127.0.0.1", "", "");
  k.c.setPassiveMode(true);
  ASSERT_TRUE(k.c.Connect());
  // The empty user name given above reads back as the name that was used for the login.
  EXPECT_EQ(k.c.UserName(), "anonymous");
  EXPECT_EQ(k.c.CurrentDirectory(), "/");
  ASSERT_TRUE(k.c.SetCurrentDirectory("incoming"));
  ASSERT_TRUE(k.c.UploadFile(k.app.write("x.dat", "hello"), "x.dat", 1, 0)) << k.trace.toStdString();
  EXPECT_EQ(testsupport::readFile(server.anonIncoming() + "/x.dat"), "hello");
}

// ---- proftpd ----

// proftpd answers a listing or download only once the client has closed the data connection.
TEST(Proftpd, MainCommandsInBothModes) {
  NEED_PEERS();
  ProftpdPeer server;
  ASSERT_TRUE(server.running()) << server.problem().toStdString();
  // Both rounds use the same server and the same folder name, so each round has to delete its file
  // and folder again, or CreateDirectory would fail in the second.
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    // The time-out of 3 seconds is longer than the 2000 ms allowed below, so one transfer that
    // ends by time-out is enough to fail the clock check.
    Client k("127.0.0.4", server.user(), server.password(), 3);
    k.c.setPassiveMode(passive);
    const QByteArray content = pattern(3 * 1024 * 1024 + 5);
    ASSERT_TRUE(k.c.Connect()) << k.trace.toStdString();
    EXPECT_EQ(k.c.CurrentDirectory(), "/");
    EXPECT_TRUE(k.c.CreateDirectory("/R1"));
    EXPECT_TRUE(k.c.SetCurrentDirectory("/R1/"));
    ASSERT_TRUE(k.c.UploadFile(k.app.write("u.dat", content), "u.dat", 1, 0)) << k.trace.toStdString();
    EXPECT_EQ(testsupport::readFile(server.home() + "/R1/u.dat"), content);
    // Each listing and download must end well inside the time-out.
    QElapsedTimer clock;
    clock.start();
    // The size check lists in passive mode (and leaves it on).
    if (passive) {
      EXPECT_EQ(MFtpSupport::GetFtpFileSize(k.c, "U.DAT", true), content.size());
    }
    const QString local = k.app.path("d.dat");
    ASSERT_TRUE(k.c.DownloadFile("u.dat", local, 1, 0)) << k.trace.toStdString();
    EXPECT_EQ(testsupport::readFile(local), content);
    std::shared_ptr<CFtpFiles> files;
    ASSERT_TRUE(k.c.EnumFiles(files));
    ASSERT_EQ(files->Count(), 1);
    // Positions in the collection count from 1, so this is its sole entry.
    EXPECT_EQ(files->Item(1)->FileName(), "u.dat");
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(k.c.RenameFile("u.dat", "v.dat"));
    EXPECT_TRUE(k.c.DeleteFile("v.dat"));
    // RemoveDirectory gets a relative name, so the client must first step out of /R1 for "R1" to
    // be found.
    EXPECT_TRUE(k.c.SetParentAsCurrentDirectory());
    EXPECT_TRUE(k.c.RemoveDirectory("R1"));
    EXPECT_EQ(k.c.GetCurrentDirectory(), "/");
    EXPECT_TRUE(k.c.CloseConnection());
    EXPECT_TRUE(k.ui.boxes().isEmpty());
  }
}

// ---- pyftpdlib ----

// A server that sends a listing's or a download's final reply only after the client closed the
// data connection: without that close every listing and download would end at the time-out.
TEST(PyFtp, ServerThatWaitsForTheClientsClose) {
  NEED_PEERS();
  PyFtpPeer server({"--wait-client-close"});
  ASSERT_TRUE(server.running());
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Client k("127.0.0.2", "cand", "pw", 2);
    k.c.setPassiveMode(passive);
    const QByteArray content = pattern(100000);
    ASSERT_TRUE(k.c.Connect());
    ASSERT_TRUE(k.c.UploadFile(k.app.write("u.dat", content), "u.dat", 1, 0));
    std::shared_ptr<CFtpFiles> files;
    ASSERT_TRUE(k.c.EnumFiles(files)) << k.c.FtpGetLastError();
    // The server and its folder are shared by both rounds. The second upload replaces the first
    // u.dat, so the listing still has one entry.
    ASSERT_EQ(files->Count(), 1);
    EXPECT_EQ(files->Item(1)->FileSize(), content.size());
    const QString local = k.app.path("d.dat");
    ASSERT_TRUE(k.c.DownloadFile("u.dat", local, 1, 0)) << k.c.FtpGetLastError();
    EXPECT_EQ(testsupport::readFile(local), content);
    // This comes after the other transfers because the size check switches passive mode on;
    // earlier in the active round it would turn the rest into a second passive test.
    EXPECT_EQ(MFtpSupport::GetFtpFileSize(k.c, "u.dat", true), content.size());
    EXPECT_TRUE(k.ui.boxes().isEmpty());
    EXPECT_TRUE(k.c.CloseConnection());
  }
}

TEST(PyFtp, LoginAndHandInWhateverThePieces) {
  NEED_PEERS();
  // The empty list is the plain server, the yardstick for the others. Each mode gets a server of
  // its own, so the folder "d" can be created anew every time.
  const QStringList modes[] = {{}, {"--split"}, {"--multiline"}, {"--split", "--multiline"}, {"--dos-list"}};
  for (const QStringList& mode : modes) {
    PyFtpPeer server(mode);
    ASSERT_TRUE(server.running());
    Client k("127.0.0.2", "cand", "pw");
    k.c.setPassiveMode(true);
    const QByteArray content = pattern(12345);
    ASSERT_TRUE(k.c.Connect()) << mode.join(' ').toStdString();
    EXPECT_EQ(k.c.CurrentDirectory(), "/");
    EXPECT_TRUE(k.c.CreateDirectory("d"));
    EXPECT_TRUE(k.c.SetCurrentDirectory("d"));
    ASSERT_TRUE(k.c.UploadFile(k.app.write("u.dat", content), "u.dat", 1, 0)) << mode.join(' ').toStdString();
    EXPECT_EQ(MFtpSupport::GetFtpFileSize(k.c, "U.DAT", true), content.size()) << mode.join(' ').toStdString();
    EXPECT_EQ(testsupport::readFile(server.root() + "/d/u.dat"), content);
    // The folder was entered by its relative name, but the answer is the full path.
    EXPECT_EQ(k.c.GetCurrentDirectory(), "/d");
    EXPECT_TRUE(k.c.CloseConnection());
  }
}

TEST(PyFtp, RefusalsMapToTheirCodes) {
  NEED_PEERS();
  struct {
    QString reply;
    bool upload;  // else CWD
    int code;
    QString text;
  } cases[] = {
      {"STOR=452 no room", true, 46, "Requested action not taken. Insufficient storage space in system."},
      {"REST=502 no restarts", true, 49, "Command not implemented."},
      {"CWD=550 no such folder", false, 54,
       "Requested action not taken. File unavailable (e.g., file not found, no access)."},
      {"CWD=200 fine", false, 0, ""},
      {"PASV=425 no data", true, 42, "Can't open data connection."},
  };
  for (const auto& c : cases) {
    PyFtpPeer server({"--reply", c.reply});
    ASSERT_TRUE(server.running());
    Client k("127.0.0.2", "cand", "pw");
    k.c.setPassiveMode(true);
    ASSERT_TRUE(k.c.Connect());
    const bool ok =
        c.upload ? k.c.UploadFile(k.app.write("u.dat", "abc"), "u.dat", 1, 0) : k.c.SetCurrentDirectory("x");
    EXPECT_FALSE(ok) << c.reply.toStdString();
    EXPECT_EQ(k.c.FtpGetLastError(), c.code) << c.reply.toStdString();
    EXPECT_EQ(k.c.GetFtpErrorDescription(), c.text) << c.reply.toStdString();
    EXPECT_FALSE(k.c.Busy());
    // Nothing is left in transfer: the connection closes normally.
    EXPECT_TRUE(k.c.CloseConnection()) << c.reply.toStdString();
  }
}

TEST(PyFtp, AbortMidUploadTearsEverythingDown) {
  NEED_PEERS();
  PyFtpPeer server({"--abort-store-after", "20000"});
  ASSERT_TRUE(server.running());
  Client k("127.0.0.2", "cand", "pw");
  k.c.setPassiveMode(true);
  ASSERT_TRUE(k.c.Connect());
  // The file is a hundred times the 20000 bytes after which the server aborts, so the upload is
  // still under way when that happens.
  EXPECT_FALSE(k.c.UploadFile(k.app.write("u.dat", pattern(2000000)), "u.dat", 1, 0));
  EXPECT_EQ(k.c.FtpGetLastError(), 43);
  EXPECT_EQ(k.c.GetFtpErrorDescription(), "Connection closed; transfer aborted.");
  EXPECT_FALSE(k.c.Busy());
  // The sockets are reached here without going through the client, so one left open would not be
  // confined to this Client. State 0 is a closed socket.
  auto& holder = platform::socket::frmWinsock();
  EXPECT_EQ(holder.Winsock1->State(), 0);
  EXPECT_EQ(holder.Winsock2->State(), 0);
  // No transfer is left: closing is not refused; it fails on the closed control socket.
  EXPECT_FALSE(k.c.CloseConnection());
  // The same code that a command gets when there was no connection at all, as in the NoPeer test.
  EXPECT_EQ(k.c.FtpGetLastError(), 4);
}

TEST(PyFtp, SilenceEndsAtTheTimeOut) {
  NEED_PEERS();
  PyFtpPeer server({"--silent", "STOR"});
  ASSERT_TRUE(server.running());
  Client k("127.0.0.2", "cand", "pw", 1);
  k.c.setPassiveMode(true);
  ASSERT_TRUE(k.c.Connect());
  // A refused command first, so that there is a known error text from the server. The time-out
  // below must change the code to 58 but leave this text, because no new reply has arrived.
  EXPECT_FALSE(k.c.SetCurrentDirectory("missing"));
  const QString text = k.c.GetFtpErrorDescription();
  EXPECT_FALSE(k.c.UploadFile(k.app.write("u.dat", "abc"), "u.dat", 1, 0));
  EXPECT_EQ(k.c.FtpGetLastError(), 58);
  EXPECT_EQ(k.c.GetFtpErrorDescription(), text);
  EXPECT_FALSE(k.c.Busy());
}

TEST(PyFtp, SilentServerWaitsTheWholeTenSeconds) {
  NEED_PEERS();
  PyFtpPeer server({"--silent", "PASV"});
  ASSERT_TRUE(server.running());
  Client k("127.0.0.2", "cand", "pw", 10);
  ASSERT_TRUE(k.c.Connect());
  k.c.setPassiveMode(true);
  // Started after the login, so that only the wait for the unanswered PASV is measured.
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(k.c.UploadFile(k.app.write("u.dat", "abc"), "u.dat", 1, 0));
  // The count must pass 10 one-second ticks: never sooner than ten seconds.
  EXPECT_GE(clock.elapsed(), 10000);
  EXPECT_EQ(k.c.FtpGetLastError(), 58);
}

// ---- raw peer ----

const char* kLogin =
    R"([["send", "220-Welcome\r\n"], ["sleep", 200], ["send", "220 ready\r\n"],
        ["expect", "USER"], ["send", "331 go on\r\n"],
        ["expect", "PASS"], ["send", "230-first\r\n"], ["sleep", 150], ["send", "230-second\r\n230"], ["sleep", 150],
        ["send", " in\r\n"], ["expect", "PWD"], ["send", "257 \"/srv\"\r\n"],)";

TEST(RawPeer, RepliesInPiecesAndTheUserNames) {
  NEED_PEERS();
  // Only an empty user name brings in the anonymous defaults. "Anonymous" typed by the user is
  // sent as it stands, and its empty password stays empty.
  struct {
    QString user, password;
    QStringList lines;
  } cases[] = {
      {"cand", "pw", {"USER cand", "PASS pw", "PWD"}},
      {"Anonymous", "", {"USER Anonymous", "PASS ", "PWD"}},
      {"", "", {"USER anonymous", "PASS anonymous@", "PWD"}},
  };
  for (const auto& c : cases) {
    // kLogin ends in a comma inside an open list, so whatever is appended must add at least one
    // step and the closing bracket.
    RawFtpPeer peer(QString(kLogin) + R"(["hold"]])");
    ASSERT_TRUE(peer.running());
    Client k("127.0.0.3", c.user, c.password);
    ASSERT_TRUE(k.c.Connect());
    // Taken from the PWD reply of the login; reading it sends nothing, as the log checked below
    // has a single PWD.
    EXPECT_EQ(k.c.CurrentDirectory(), "/srv");
    // States before the first 2 are left out of account. From there the list must be exactly 2, 3,
    // 4: a reply that arrives in pieces may not repeat or add a state.
    EXPECT_EQ(k.states.mid(k.states.indexOf(2)), QList<int32_t>({2, 3, 4}));
    // The mask is ten stars for "pw", for the empty password and for "anonymous@", so it does not
    // give away the length.
    EXPECT_TRUE(k.trace.contains("PASS **********\r\n"));
    // Ends the connection without a farewell: the expected log stops at PWD.
    k.c.BreakeConnection();
    EXPECT_EQ(peer.log(), c.lines);
  }
}

TEST(RawPeer, ResetDownloadIsNoSuccess) {
  NEED_PEERS();
  // The two scripts differ only in how the data connection ends. The control connection reports
  // 226 in both, so that reply alone must not count as success when the data was cut off by a
  // reset.
  struct {
    const char* end;
    bool ok;
  } cases[] = {{"data_close", true}, {"data_reset", false}};
  for (const auto& c : cases) {
    RawFtpPeer peer(QString(kLogin) +
                    R"(["expect", "TYPE"], ["send", "200 ok\r\n"], ["expect", "PASV"], ["pasv"],
                       ["expect", "RETR"], ["send", "150 here\r\n"], ["data_send", "abcdef"], [")" +
                    c.end + R"("], ["sleep", 100], ["send", "226 done\r\n"], ["hold"]])");
    ASSERT_TRUE(peer.running());
    Client k("127.0.0.3", "cand", "pw", 1);
    k.c.setPassiveMode(true);
    ASSERT_TRUE(k.c.Connect());
    const QString local = k.app.path("d.dat");
    EXPECT_EQ(k.c.DownloadFile("r.dat", local, 1, 0), c.ok) << c.end;
    if (c.ok) {
      EXPECT_EQ(testsupport::readFile(local), "abcdef");
    } else {
      // The reset itself sets no code of its own; the download fails with the time-out code, which
      // is why this client waits just 1 second.
      EXPECT_EQ(k.c.FtpGetLastError(), 58);
    }
  }
}

// A reply that arrives in pieces may have "426" at the start of a piece in the middle of a line
// (here inside a file name): only a reply that begins with 426 aborts the transfer.
TEST(RawPeer, A426InsideAReplyIsNoAbort) {
  NEED_PEERS();
  struct {
    const char* what;
    QString script;
    bool list;
  } cases[] = {
      {"upload", QString(kLogin) + R"(["expect", "TYPE"], ["send", "200 ok\r\n"], ["expect", "PASV"], ["pasv"],
                            ["expect", "REST"], ["send", "350 ok\r\n"], ["expect", "STOR"],
                            ["send", "150 Opening BINARY mode data connection for S1"], ["sleep", 100],
                            ["send", "426-17.dat\r\n"], ["sleep", 300], ["data_close"],
                            ["send", "226 Transfer complete.\r\n"], ["expect", "CWD"], ["send", "250 ok\r\n"],
                            ["hold"]])",
       false},
      {"listing", QString(kLogin) + R"(["expect", "PASV"], ["pasv"], ["expect", "LIST"], ["send", "150 here\r\n"],
                            ["data_send", "-rw-r--r-- 1 ftp ftp 1000 Mar 05 14:02 S1426-17.dat\r\n"],
                            ["data_close"], ["send", "226 Sent 1"], ["sleep", 100], ["send", "426 bytes.\r\n"],
                            ["expect", "CWD"], ["send", "250 ok\r\n"], ["hold"]])",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawFtpPeer peer(c.script);
    ASSERT_TRUE(peer.running());
    Client k("127.0.0.3", "cand", "pw", 3);
    k.c.setPassiveMode(true);
    ASSERT_TRUE(k.c.Connect());
    if (c.list) {
      std::shared_ptr<CFtpFiles> files;
      ASSERT_TRUE(k.c.EnumFiles(files));
      ASSERT_TRUE(files);
      EXPECT_EQ(files->Count(), 1);
    } else {
      const QString upload = k.app.write("S1426-17.dat", QByteArray(1000, 'u'));
      EXPECT_TRUE(k.c.UploadFile(upload, "S1426-17.dat", 1, 0)) << k.c.FtpGetLastError();
    }
    EXPECT_TRUE(k.c.SetCurrentDirectory("x")) << k.c.FtpGetLastError();
    k.c.BreakeConnection();
  }
}

// A server whose reply never ends is cut off at the control buffer's limit: the command fails
// with "message too big" (16) at once, and the control connection is closed.
TEST(RawPeer, ReplyPastTheLimitEndsTheConnection) {
  NEED_PEERS();
  // The number at the end of a send step is how often its text is sent: 4 + 1000 bytes 3000 times
  // make 3012000 bytes. With login false the flood is the greeting, so Connect itself has to fail.
  struct {
    const char* what;
    QString script;
    bool login;
  } cases[] = {
      {"greeting without a line end", R"([["send", "220 )" + QString(1000, 'x') + R"(", 3000], ["hold"]])", false},
      {"greeting that never ends", R"([["send", "220-more\r\n", 300000], ["hold"]])", false},
      {"reply to CWD that never ends",
       QString(kLogin) + R"(["expect", "CWD"], ["send", "250-)" + QString(1000, 'y') + R"(\r\n", 3000], ["hold"]])",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawFtpPeer peer(c.script);
    ASSERT_TRUE(peer.running());
    Client k("127.0.0.3", "cand", "pw", 3);
    QElapsedTimer clock;
    clock.start();
    if (c.login) {
      ASSERT_TRUE(k.c.Connect());
      EXPECT_FALSE(k.c.SetCurrentDirectory("x"));
    } else {
      EXPECT_FALSE(k.c.Connect());
    }
    // The limit equals the client's time-out of 3 seconds, so passing it would mean the wait ended
    // the command, not the size of the reply.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(k.c.FtpGetLastError(), 16);
    EXPECT_TRUE(k.c.GetFtpErrorDescription().contains("longer than")) << k.c.GetFtpErrorDescription().toStdString();
    EXPECT_EQ(platform::socket::frmWinsock().Winsock1->State(), 0);
    EXPECT_FALSE(k.c.Busy());
  }
}

// The peak resident size of this process from now on, in bytes (the kernel's high-water mark,
// reset here so that earlier tests do not count).
struct PeakMemory {
  PeakMemory() {
    QFile reset("/proc/self/clear_refs");
    resettable = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    start = field("VmRSS:");
  }
  static qint64 field(const char* name) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith(name)) return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
  }
  qint64 growth() const { return field("VmHWM:") - start; }
  bool resettable = false;
  qint64 start = 0;
};

// A server that sends a listing (or any data held in memory) without end is cut off at the data
// buffer's limit: the operation fails at once as over a broken data connection, and memory
// stays bounded.
TEST(RawPeer, DataPastTheLimitEndsTheTransfer) {
  NEED_PEERS();
  const QString line = "-rw-r--r--    1 1000     1000        12345 Mar 05 14:02 512-17.dat\r\n";
  const QString endless = R"(["data_send", ")" + QString(line).replace("\r\n", "\\r\\n") + R"(", 3000000])";
  struct {
    const char* what;
    QString script;
    bool list;
  } cases[] = {
      {"listing",
       QString(kLogin) + R"(["expect", "PASV"], ["pasv"], ["expect", "LIST"], ["send", "150 here\r\n"],)" + endless +
           R"(, ["data_close"], ["send", "226 done\r\n"], ["hold"]])",
       true},
      {"data sent against an upload",
       QString(kLogin) + R"(["expect", "TYPE"], ["send", "200 ok\r\n"], ["expect", "PASV"], ["pasv"],
                            ["expect", "REST"], ["send", "350 ok\r\n"], ["expect", "STOR"], ["send", "150 go\r\n"],)" +
           endless + R"(, ["hold"]])",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawFtpPeer peer(c.script);
    ASSERT_TRUE(peer.running());
    Client k("127.0.0.3", "cand", "pw", 10);
    k.c.setPassiveMode(true);
    ASSERT_TRUE(k.c.Connect());
    const QString upload = k.app.write("u.dat", QByteArray(32 << 20, 'u'));
    PeakMemory memory;
    ASSERT_TRUE(memory.resettable);
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<CFtpFiles> files;
    EXPECT_FALSE(c.list ? k.c.EnumFiles(files) : k.c.UploadFile(upload, "u.dat", 1, 0));
    EXPECT_LT(clock.elapsed(), 10000);  // at once, not at the time-out
    EXPECT_LT(memory.growth(), 64 << 20);
    EXPECT_EQ(k.c.FtpGetLastError(), 43);
    EXPECT_EQ(k.c.GetFtpErrorDescription(), "Connection closed; transfer aborted.");
    EXPECT_EQ(platform::socket::frmWinsock().Winsock2->State(), 0);
    EXPECT_FALSE(files);
    EXPECT_FALSE(k.c.Busy());
    k.c.BreakeConnection();
  }
}

// Uses no peer, so it runs without root as well. The connection is made directly because Client
// would set a server name, and one check needs it unset.
TEST(NoPeer, CommandsWithoutAConnectionAndARefusedConnect) {
  testsupport::TempApp app;
  CFtpConnection c;
  EXPECT_FALSE(c.CreateDirectory("x"));
  EXPECT_EQ(c.FtpGetLastError(), 4);
  EXPECT_FALSE(c.GetFtpErrorDescription().isEmpty());
  EXPECT_FALSE(c.Connect());  // no server set: nothing happens
  EXPECT_EQ(c.FtpGetLastError(), 4);
  // The wait ends once the count of one-second ticks passes this value, so 0 keeps the refused
  // connect short.
  c.setTimeout(0);
  c.setFtpServer("127.0.0.9");  // nothing listens there
  EXPECT_FALSE(c.Connect());
  // A refused connection is reported with the same code as a time-out.
  EXPECT_EQ(c.FtpGetLastError(), 58);
  EXPECT_FALSE(c.Busy());
}

}  // namespace
