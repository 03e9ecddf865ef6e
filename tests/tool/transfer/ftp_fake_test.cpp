// The client against a scripted server on the fake network: exact pieces sent, addresses it
// would connect to, active-mode ports, the shared idle counter.
#include "fake_ftp.h"
#include "platform/current_error.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tool/transfer/cftp_connection.h"
#include "tool/transfer/mftp_support.h"

#include <gtest/gtest.h>

using testsupport::FakeFtp;
using testsupport::FakeNetwork;

namespace {

// Added to the small error numbers the client raises. As a signed value it is -2147220504, which
// is why the numbers seen by callers are negative.
constexpr int32_t kOffset = static_cast<int32_t>(0x800403E8u);

// Makes content in which misplaced blocks show. With i * 7 alone the bytes would repeat every 256;
// the second term shifts them, so byte 0 is 0 but byte 256 is 1.
QByteArray pattern(int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

// A client wired to a scripted server, with its signals recorded from the start. The client is
// given no network object, so `net` has to exist before it connects; `ftp` keeps a reference to
// `net` and must be declared after it.
struct Session {
  Session() {
    c.setTimeout(2);
    c.setFtpServer("192.168.1.5");
    c.setUserName("cand");
    c.setPassword("secret");
    QObject::connect(&c, &CFtpConnection::StateChanged, [this](int32_t s) { states.append(s); });
    QObject::connect(&c, &CFtpConnection::ReplyMessage, [this](const QString& m) { trace += m; });
    QObject::connect(&c, &CFtpConnection::UploadProgress, [this](int32_t b) { progress.append(b); });
  }
  QString file(int size) { return app.write("up.dat", pattern(size)); }

  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  FakeNetwork net;
  FakeFtp ftp{net, "192.168.1.5"};
  CFtpConnection c;
  QList<int32_t> states;
  QString trace;
  QList<int32_t> progress;
};

struct UploadCase {
  int size;
  // Offset in the local file at which sending begins, also sent as the REST argument.
  int start;
  // Expected size of each write on the data connection, in order.
  QList<int> pieces;
};

class FakeUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(FakeUpload, SendsBlocksOneAtATimeFromTheStartPoint) {
  const UploadCase& k = GetParam();
  Session s;
  s.c.setPassiveMode(true);
  ASSERT_TRUE(s.c.Connect());
  // Number of commands the login took, so that the comparison below sees only those of the upload.
  const int from = static_cast<int>(s.ftp.commands.size());
  ASSERT_TRUE(s.c.UploadFile(s.file(k.size), "a.dat", 1, k.start));
  // REST is sent even for a start of 0.
  EXPECT_EQ(s.ftp.commands.mid(from),
            QStringList({"TYPE I", "PASV", "REST " + QString::number(k.start), "STOR a.dat"}));
  QList<int> sizes;
  for (const auto& p : s.ftp.pieces) sizes.append(static_cast<int>(p.size()));
  EXPECT_EQ(sizes, k.pieces);
  EXPECT_EQ(s.ftp.stored, pattern(k.size).mid(k.start));
  // An empty file sends no piece and need not report progress; last() on an empty list is not
  // allowed.
  if (!k.pieces.isEmpty()) {
    EXPECT_EQ(s.progress.last(), k.size);
  }
  if (k.start > 0) {
    // Progress counts from the beginning of the file, not from the start point: from 5000 the
    // first report is 5000 + 4097 = 9097 and the last is 10000, though only 5000 bytes were sent.
    EXPECT_EQ(s.progress.first(), k.start + k.pieces.first());
  }
  EXPECT_TRUE(s.states.contains(9));
  EXPECT_TRUE(s.states.contains(10));
  EXPECT_FALSE(s.c.Busy());
  // Closing the data connection is what tells the server that the file is complete; the fake sends
  // its 226 only then.
  EXPECT_TRUE(s.ftp.data->clientClosed);
}

// Full pieces have 4097 bytes: 10000 = 4097 + 4097 + 1806. 8194 is exactly two of them and must
// not be followed by an empty third; from 5000 the remaining 5000 bytes give 4097 + 903.
INSTANTIATE_TEST_SUITE_P(Sizes, FakeUpload,
                         ::testing::Values(UploadCase{10000, 0, {4097, 4097, 1806}}, UploadCase{8194, 0, {4097, 4097}},
                                           UploadCase{4097, 0, {4097}}, UploadCase{100, 0, {100}}, UploadCase{0, 0, {}},
                                           UploadCase{10000, 5000, {4097, 903}}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // numbers are joined with words, as in bytes10000from5000.
                           return "bytes" + std::to_string(info.param.size) + "from" + std::to_string(info.param.start);
                         });

TEST(FakePassive, ConnectsToTheControlPeerWithTheAnnouncedPort) {
  struct {
    QString host;
  } cases[] = {{"192,168,1,5"}, {"10,9,9,9"}};
  for (const auto& k : cases) {
    Session s;
    s.ftp.pasvHost = k.host;
    // Gives 5001, announced as the two numbers 19 and 137; a mix-up of high and low part would
    // lead to another port.
    s.ftp.pasvPort = 19 * 256 + 137;
    s.c.setPassiveMode(true);
    ASSERT_TRUE(s.c.Connect());
    ASSERT_TRUE(s.c.UploadFile(s.file(10), "a.dat", 1, 0));
    EXPECT_EQ(s.net.connects, QStringList({"192.168.1.5:21", "192.168.1.5:5001"})) << k.host.toStdString();
    EXPECT_TRUE(s.trace.contains("Connecting to: 192.168.1.5:5001\r\n"));
  }
}

TEST(FakeActive, ListensFromPort1100AndSkipsBusyPorts) {
  struct {
    QSet<quint16> busy;
    QList<quint16> listens;
    // The last two numbers are the port in parts: 4 * 256 + 76 = 1100 and 4 * 256 + 77 = 1101.
    QString firstPort;
  } cases[] = {{{}, {1100, 1101}, "PORT 10,0,0,7,4,76"}, {{1100}, {1100, 1101, 1102}, "PORT 10,0,0,7,4,77"}};
  // Each transfer moves on to the next port, so the second upload listens on 1101. With 1100 busy
  // the first upload tries 1100, takes 1101, and the second takes 1102; `listens` records the
  // failed try too.
  for (const auto& k : cases) {
    Session s;
    s.net.busyPorts = k.busy;
    ASSERT_TRUE(s.c.Connect());
    const QByteArray content = pattern(9000);
    const QString path = s.app.write("up.dat", content);
    ASSERT_TRUE(s.c.UploadFile(path, "a.dat", 1, 0));
    EXPECT_EQ(s.ftp.stored, content);
    ASSERT_TRUE(s.c.UploadFile(path, "b.dat", 1, 0));
    EXPECT_EQ(s.net.listens, k.listens);
    EXPECT_TRUE(s.ftp.commands.contains(k.firstPort)) << s.ftp.commands.join('|').toStdString();
  }
}

TEST(FakeActive, PortPastTheLastFailsInsteadOfLooping) {
  Session s;
  // Occupies the whole range the client may try, so the search has to end at 32767 with an error.
  for (int p = 1100; p <= 32767; ++p) s.net.busyPorts.insert(static_cast<quint16>(p));
  ASSERT_TRUE(s.c.Connect());
  try {
    s.c.UploadFile(s.file(10), "a.dat", 1, 0);
    FAIL() << "no error";
  } catch (const platform::RunError& e) {
    EXPECT_EQ(e.number(), 6 + kOffset);
    EXPECT_EQ(e.source(), "CFtpConnection.ProcessPORTCommand");
  }
  // The exception must not leave the client marked as busy.
  EXPECT_FALSE(s.c.Busy());
}

TEST(FakeActive, DataConnectionFromAnotherHostIsTurnedAway) {
  Session s;
  ASSERT_TRUE(s.c.Connect());
  testsupport::FakePeer* rogue = nullptr;
  // The rogue asks first; the client must keep listening for the server.
  QObject::connect(&s.c, &CFtpConnection::StateChanged, [&](int32_t st) {
    // State 6 is reported while the client already listens on 1100, so the stranger gets in before
    // the server does. The check on `rogue` keeps it to one attempt.
    if (st == 6 && !rogue) rogue = s.net.connectToClient(1100, "10.6.6.6");
  });
  const QByteArray content = pattern(5000);
  ASSERT_TRUE(s.c.UploadFile(s.app.write("up.dat", content), "a.dat", 1, 0));
  EXPECT_EQ(s.ftp.stored, content);
  ASSERT_NE(rogue, nullptr);
  // The stranger received no byte of the file and was dropped, while the server's later connection
  // got the whole content.
  EXPECT_TRUE(rogue->writes.isEmpty());
  EXPECT_EQ(rogue->stream, nullptr);
}

TEST(FakeActive, ServerThatNeverConnectsEndsAtTheTimeOut) {
  Session s;
  ASSERT_TRUE(s.c.Connect());
  // 150 without a data connection: the upload's own wait times out inside STOR's, which must
  // still run out in turn.
  s.ftp.replies["STOR"] = "150 go\r\n";
  // Set only after Connect, so the login still has its normal time and just the upload runs out at
  // once.
  s.c.setTimeout(0);
  EXPECT_FALSE(s.c.UploadFile(s.file(10), "a.dat", 1, 0));
  EXPECT_EQ(s.c.FtpGetLastError(), 58);
  EXPECT_FALSE(s.c.Busy());
}

TEST(FakeCommands, ArgumentWithLineBreakIsRefusedBeforeSending) {
  // A CR LF, a lone LF and a null character each have to be refused; the first would otherwise
  // reach the server as a second command.
  const QString args[] = {"a\r\nDELE x", "a\nb", QString("a") + QChar(0) + "b"};
  for (const QString& a : args) {
    Session s;
    ASSERT_TRUE(s.c.Connect());
    const auto before = s.ftp.commands;
    try {
      s.c.CreateDirectory(a);
      FAIL() << "no error";
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), 5 + kOffset);
      EXPECT_EQ(e.source(), "CFtpConnection.ProcessMKDCommand");
    }
    // PWD is the last command of the login, so nothing of the refused MKD was written.
    EXPECT_TRUE(s.ftp.control->writes.last().startsWith("PWD"));
    EXPECT_FALSE(s.c.Busy());
  }
}

TEST(FakeConnect, UnknownHostNameEndsAtTheTimeOut) {
  Session s;
  s.c.setTimeout(0);
  s.c.setFtpServer("nowhere.invalid");
  // No server is set up under this name, so the connection is never made and the wait ends with
  // 58, the same code as a transfer that times out.
  EXPECT_FALSE(s.c.Connect());
  EXPECT_EQ(s.c.FtpGetLastError(), 58);
  EXPECT_EQ(s.net.connects, QStringList({"nowhere.invalid:21"}));
}

TEST(FakeConnect, LoginReplies) {
  // Each row scripts the three server answers and states what Connect returns, the last error with
  // its text, and the states passed. State 3 is reached only after a 220 greeting and state 4 only
  // after a 230. An unexpected 200 to USER fails the call but leaves the error code at 0.
  struct {
    const char* name;
    QString greeting, user, pass;
    bool ok;
    int code;
    QString text;
    QList<int32_t> states;
  } cases[] = {
      {"331 then 230", "220 hi\r\n", "331 pw\r\n", "230 in\r\n", true, 0, "", {2, 3, 4}},
      {"230 at once", "220 hi\r\n", "230 in\r\n", "", true, 0, "", {2, 3, 4}},
      {"greeting 120", "120 soon\r\n", "", "", false, 37, "", {2}},
      {"greeting 421", "421 busy\r\n", "", "", false, 41, "", {2}},
      {"PASS 332", "220 hi\r\n", "331 pw\r\n", "332 account\r\n", false, 39, "", {2, 3}},
      {"PASS 530", "220 hi\r\n", "331 pw\r\n", "530 no\r\n", false, 52, "Not logged in.", {2, 3}},
      {"USER 200", "220 hi\r\n", "200 what\r\n", "", false, 0, "", {2, 3}},
  };
  for (const auto& k : cases) {
    testsupport::TempApp app;
    FakeNetwork net;
    net.serve("192.168.1.5", 21, [&](testsupport::FakePeer& p) {
      p.send(k.greeting.toLatin1());
      // The peer is captured as a pointer by value, because this handler runs after the callback
      // that received `p` has returned.
      p.onData = [&, pp = &p](const QByteArray& b) {
        if (b.startsWith("USER")) pp->send(k.user.toLatin1());
        if (b.startsWith("PASS")) pp->send(k.pass.toLatin1());
        if (b.startsWith("PWD")) pp->send("257 \"/home\"\r\n");
      };
    });
    CFtpConnection c;
    QList<int32_t> states;
    QObject::connect(&c, &CFtpConnection::StateChanged, [&](int32_t s) {
      // Keeps the lower states out of the comparison, so the table lists only those from 2 on.
      if (s >= 2) states.append(s);
    });
    c.setTimeout(1);
    c.setFtpServer("192.168.1.5");
    c.setUserName("u");
    c.setPassword("p");
    EXPECT_EQ(c.Connect(), k.ok) << k.name;
    EXPECT_EQ(c.FtpGetLastError(), k.code) << k.name;
    EXPECT_EQ(c.GetFtpErrorDescription(), k.text) << k.name;
    EXPECT_EQ(states, k.states) << k.name;
    if (k.ok) {
      // The folder is the quoted part of the 257 reply to PWD.
      EXPECT_EQ(c.CurrentDirectory(), "/home") << k.name;
    }
    EXPECT_FALSE(c.Busy());
  }
}

TEST(FakeConnect, ReplyThatIsNotANumberReachesTheCallerFromItsProcedure) {
  testsupport::TempApp app;
  FakeNetwork net;
  net.serve("192.168.1.5", 21, [&](testsupport::FakePeer& p) {
    p.send("220 hi\r\n");
    // Answers whatever arrives with the same text, so the first command of the login, USER,
    // already meets a reply without a number.
    p.onData = [pp = &p](const QByteArray&) { pp->send("abc what\r\n"); };
  });
  CFtpConnection c;
  c.setTimeout(1);
  c.setFtpServer("192.168.1.5");
  try {
    c.Connect();
    FAIL() << "no error";
  } catch (const platform::RunError& e) {
    // This is 13 + kOffset.
    EXPECT_EQ(e.number(), -2147220491);
    EXPECT_EQ(e.source(), "CFtpConnection.ProcessUSERCommand");
    EXPECT_EQ(c.GetFtpErrorDescription(), e.description());
  }
  // The error was raised and not recorded as a reply code, so the code stays 0 although the
  // description is filled.
  EXPECT_EQ(c.FtpGetLastError(), 0);
  EXPECT_FALSE(c.Busy());
}

TEST(FakeDownload, StartPointKeepsOrReplacesTheLocalFile) {
  struct {
    int start;
    // A start of 0 replaces the file. With 3 the first three bytes stay, the seven new ones cover
    // positions 3 to 9, and the old tail from position 10, "ldold", remains: the file is not cut
    // at the end of the download.
    QByteArray expected;
  } cases[] = {{0, "NEWDATA"}, {3, "oldNEWDATAldold"}};
  for (const auto& k : cases) {
    Session s;
    s.c.setPassiveMode(true);
    s.ftp.download = "NEWDATA";
    ASSERT_TRUE(s.c.Connect());
    const QString local = s.app.write("down.dat", "oldoldoldoldold");
    EXPECT_TRUE(s.c.DownloadFile("r.dat", local, 1, k.start));
    EXPECT_EQ(testsupport::readFile(local), k.expected);
    EXPECT_EQ(s.ftp.commands.contains("REST 3"), k.start == 3);
    EXPECT_FALSE(s.c.Busy());
  }
}

TEST(FakeListing, SizeCheckMatchesWithoutRegardToCase) {
  Session s;
  s.ftp.listing = "-rw-r--r-- 1 ftp ftp 10000 Mar 5 14:02 512-17.DAT\r\n";
  ASSERT_TRUE(s.c.Connect());
  EXPECT_EQ(MFtpSupport::GetFtpFileSize(s.c, "512-17.dat", true), 10000);
  // The session never asked for passive mode; the size check turned it on and leaves it on.
  EXPECT_TRUE(s.c.PassiveMode());
  // The last argument decides about case: true finds the name in capitals, false wants it exact
  // and reports -1 for no match.
  EXPECT_EQ(MFtpSupport::GetFtpFileSize(s.c, "512-17.dat", false), -1);
  EXPECT_EQ(MFtpSupport::GetFtpFileSize(s.c, "other.dat", true), -1);
  EXPECT_TRUE(s.ui.boxes().isEmpty());
  s.ftp.replies["LIST"] = "550 no\r\n";
  // A missing name and a failed listing both give -1, but only the failure shows a message box.
  EXPECT_EQ(MFtpSupport::GetFtpFileSize(s.c, "512-17.dat", true), -1);
  ASSERT_EQ(s.ui.boxes().size(), 1);
  EXPECT_EQ(s.ui.boxes()[0].text,
            "错误：#54\r\n\r\nRequested action not taken. File unavailable (e.g., file not found, no access).");
  EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  EXPECT_TRUE(s.ui.boxes()[0].title.isEmpty());
}

TEST(FakeConnection, BusyDuringMembersAndCloseRefusedWhileDownloading) {
  Session s;
  s.c.setPassiveMode(true);
  QList<bool> busyAtState;
  // Samples Busy from inside the signal, while Connect and DownloadFile are still running; a
  // single false would mean that a state was reported outside the busy span.
  QObject::connect(&s.c, &CFtpConnection::StateChanged, [&](int32_t) { busyAtState.append(s.c.Busy()); });
  ASSERT_TRUE(s.c.Connect());
  // The server confirms the download but never ends the data connection.
  s.ftp.replies["RETR"] = "150 go\r\n226 done\r\n";
  s.c.setTimeout(0);
  EXPECT_FALSE(s.c.DownloadFile("r.dat", s.app.path("d.dat"), 1, 0));
  EXPECT_EQ(s.c.FtpGetLastError(), 58);
  EXPECT_FALSE(busyAtState.contains(false));
  EXPECT_FALSE(s.c.Busy());
  const auto sent = s.ftp.control->writes.size();
  // The timed-out download still counts as a transfer in progress, so closing is refused with 59
  // and, as the unchanged number of writes shows, no command goes out.
  EXPECT_FALSE(s.c.CloseConnection());
  EXPECT_EQ(s.c.FtpGetLastError(), 59);
  EXPECT_EQ(s.c.GetFtpErrorDescription(), "Can't close control connection. Transfer in progress.");
  EXPECT_EQ(s.ftp.control->writes.size(), sent);
  // The fake knows no ABOR and would answer 502, so the reply is supplied here. Cancelling is what
  // ends the pending transfer.
  s.ftp.replies["ABOR"] = "426 aborted\r\n";
  EXPECT_TRUE(s.c.CancelTransfer());
  EXPECT_FALSE(s.c.Busy());
}

TEST(FakeConnection, SecondConnectionTakesTheSharedSockets) {
  Session s;
  FakeFtp other(s.net, "192.168.1.6");
  ASSERT_TRUE(s.c.Connect());
  CFtpConnection second;
  second.setTimeout(2);
  second.setFtpServer("192.168.1.6");
  ASSERT_TRUE(second.Connect());
  // The control connection is shared between instances: connecting the second one closes that of
  // the first.
  EXPECT_TRUE(s.ftp.control->clientClosed);
  EXPECT_FALSE(other.control->clientClosed);
}

// A timer source the test ticks by hand.
class ManualTimers final : public MFtpSupport::TimerSource {
public:
  // Registers itself for its lifetime, so a test declares it before its CTimeout, which then is
  // destroyed while the source is still there.
  ManualTimers() { MFtpSupport::setTimerSource(this); }
  ~ManualTimers() override { MFtpSupport::setTimerSource(nullptr); }
  int32_t SetTimer(int) override {
    // Ids begin at 1, so 0 is never handed out.
    running.insert(++next);
    return next;
  }
  void KillTimer(int32_t id) override { running.remove(id); }
  void tick() {
    // Calls the procedure once for each running timer, so a timer started twice would make the
    // count run twice as fast.
    for (int i = 0; i < running.size(); ++i) MFtpSupport::TimerProc();
  }
  QSet<int32_t> running;
  int32_t next = 0;
};

TEST(TimeoutCounter, TurnsTrueAfterTheValueHasPassed) {
  struct {
    int16_t value;
    int ticks;
    int resetEvery;  // 0: no traffic
    int expectedAt;  // the tick at which Timeout turns true; 0: never
  } cases[] = {{10, 40, 0, 11}, {10, 60, 5, 0}, {0, 5, 0, 1}, {3, 20, 4, 0}, {3, 20, 5, 4}};
  for (const auto& k : cases) {
    ManualTimers timers;
    CTimeout t;
    t.setTimeoutValue(k.value);
    t.StartTimer();
    int firedAt = 0;
    for (int i = 1; i <= k.ticks && !firedAt; ++i) {
      timers.tick();
      // The reset comes before the question, so traffic in the very tick that would fire still
      // prevents the time-out.
      if (k.resetEvery && i % k.resetEvery == 0) t.Reset();
      if (t.Timeout()) firedAt = i;
    }
    EXPECT_EQ(firedAt, k.expectedAt) << k.value << "/" << k.resetEvery;
    if (firedAt) {
      // Timeout stops the timer itself when it turns true; no StopTimer was called here.
      EXPECT_TRUE(timers.running.isEmpty());
    }
  }
}

TEST(TimeoutCounter, TimersStayOneAndTheCountStopsAtTheTop) {
  ManualTimers timers;
  CTimeout t;
  t.StopTimer();  // never started: harmless
  EXPECT_TRUE(timers.running.isEmpty());
  t.StartTimer();
  t.StartTimer();
  EXPECT_EQ(timers.running.size(), 1);
  // More ticks than a 16-bit count can take; it has to stay at 32767 and not wrap to a negative
  // value.
  for (int i = 0; i < 40000; ++i) timers.tick();
  EXPECT_EQ(MFtpSupport::count(), 32767);
  t.setTimeoutValue(32767);
  // The count cannot exceed 32767, so with this value the time-out never comes.
  EXPECT_FALSE(t.Timeout());
  t.StopTimer();
  EXPECT_TRUE(timers.running.isEmpty());
  // Stopping also sets the shared count back to 0, so the next timer does not start with old
  // ticks.
  EXPECT_EQ(MFtpSupport::count(), 0);
}

}  // namespace
