/*
 * Runs whole hand-ins through run() against local web, share and FTP servers and looks at what
 * arrived. The web peer's queued lookup reply names the hand-in server, and the form of its
 * address decides the way: an HTTP receiver, FTP or a share. run() returns an empty string on
 * success and otherwise the message for staff. The Item and Platform layouts differ in lookup
 * body, query and target folders, so most paths are tried with both. A test calls layout() first,
 * then queues one lookup reply for each run(), since every run asks the web server again.
 */
#include "tool/handin/handin_upload.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/samba_peer.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "upload_fixture.h"

#include <QCryptographicHash>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using common::schema::Layout;
using testsupport::PeerReply;

using handintest::kLookup;
using handintest::lookupReply;
using handintest::Upload;

TEST_F(Upload, LookupRequestOfEachLayout) {
  for (Layout l : {Layout::Item, Layout::Platform}) {
    layout(l);
    // An error reply ends the run at the lookup, so the last request recorded below is the lookup
    // itself.
    web.queue(kLookup, PeerReply(200, {}, "<root><error>no room</error></root>"));
    run();
    const auto req = web.requests().last();
    // Compared byte for byte, line ends included. The Platform body carries the unit number and
    // repeats proid after it; the ids 42 and 41 show that each layout finds its own test id.
    const QByteArray expected =
        l == Layout::Item
            ? "<?xml version='1.0' "
              "?>\r\n<root>\r\n<stuno>512</stuno>\r\n<testid>42</testid>\r\n<proid>P7</proid></root>\r\n"
            : "<?xml version='1.0' ?>\r\n<root>\r\n<stuno>512</stuno>\r\n<testid>41</testid>\r\n<proid>P7</proid>\r\n"
              "<unitno>U3</unitno>\r\n<proid>P7</proid></root>\r\n";
    EXPECT_EQ(req.body, expected);
    EXPECT_EQ(req.path, kLookup.toUtf8());
  }
}

TEST_F(Upload, LookupReplies) {
  layout(Layout::Item);
  struct Case {
    PeerReply reply;
    const char* error;
  };
  // An error text is passed on behind a fixed prefix. Otherwise the reply needs both an error
  // element, which may be empty, and a serverUrl: either one alone counts as no server set. A page
  // that is not the expected XML is blamed on the address, and an empty body is treated like a
  // closed connection.
  const Case cases[] = {
      {PeerReply(200, {}, "<root><error>考场未开放</error></root>"), "提交信息时出错：考场未开放"},
      {PeerReply(200, {}, "<root><serverUrl>http://x/</serverUrl></root>"), "未设置交卷服务器，无法进行考试！"},
      {PeerReply(200, {}, "<root><error/></root>"), "未设置交卷服务器，无法进行考试！"},
      {PeerReply(500, {}, "<html><body>Server Error</body>"), "服务器WEB地址不正确，请核实服务器地址！"},
      {PeerReply(200, {}, ""), "向服务器提交信息时出错，请检查网络连接和服务器地址设置!"},
      {PeerReply::closing(), "向服务器提交信息时出错，请检查网络连接和服务器地址设置!"},
  };
  for (const auto& c : cases) {
    ui.clear();
    web.queue(kLookup, c.reply);
    const QString expected = QString::fromUtf8(c.error);
    EXPECT_EQ(run(), expected);
    // The wait dialog shows in every case; the error is shown once, after it closed.
    EXPECT_EQ(ui.events(), QStringList({"wait:正在上传答题文件......", "waitclose", "box:" + expected}));
    EXPECT_TRUE(ui.boxes().last().title.isEmpty());
  }
}

TEST_F(Upload, HttpReceiverOfEachLayout) {
  struct Case {
    Layout layout;
    const char* suffix;
    const char* reply;
    const char* error;
  };
  // The address works with or without its closing slash; both lead to /up/recfile.ashx. Success is
  // exactly "yes" in lower case. Any other text becomes the message itself, so "YES" is a failure
  // reading "YES", and an empty reply gets a fixed text.
  const Case cases[] = {
      {Layout::Item, "/up/", "yes", ""},
      {Layout::Platform, "/up", "yes", ""},
      {Layout::Item, "/up", "YES", "YES"},
      {Layout::Item, "/up", "", "上传失败"},
      {Layout::Platform, "/up", "文件校验失败", "文件校验失败"},
  };
  for (const auto& c : cases) {
    layout(c.layout);
    ui.clear();
    web.queue(kLookup, PeerReply(200, {}, lookupReply(web.url(QString::fromUtf8(c.suffix)))));
    // The second reply is for the upload, which goes to another path than the lookup.
    web.queue("/up/recfile.ashx", PeerReply(200, {}, c.reply));
    EXPECT_EQ(run(), QString::fromUtf8(c.error));
    const auto up = web.requests().last();
    ASSERT_EQ(up.path, QByteArray("/up/recfile.ashx"));
    // The receiver gets the MD5 of the file's content as upper-case hex.
    const QByteArray md5 = QCryptographicHash::hash(QByteArray(4097, 'h'), QCryptographicHash::Md5).toHex().toUpper();
    // The room is the lookup's R1 for Item but the client's own unit number U3 for Platform, which
    // also adds the exam number.
    const QByteArray query = c.layout == Layout::Item ? "size=4097&hash=" + md5 + "&room=R1&cls=C2&proid=P7"
                                                      : "size=4097&hash=" + md5 + "&room=U3&cls=C2&proid=P7&examno=17";
    EXPECT_EQ(up.query, query);
    // Looks for the content within the body, which leaves room for framing around it.
    EXPECT_TRUE(up.body.contains(QByteArray(4097, 'h')));
  }
}

// Values that only go into the receiver's query are encoded, and may be empty (a client reset
// blanks unitno, a server may send no class).
TEST_F(Upload, HttpQueryValuesAreEncodedAndMayBeEmpty) {
  struct Case {
    Layout layout;
    const char* room;
    const char* cls;
    const char* unitno;
    const char* query;
  };  // room, cls: XML text
  // Values are first decoded from XML and then percent-encoded as UTF-8: C&amp;2 is the class C&2
  // and is sent as C%262. A blank becomes %20, and the dots of ../../x stay while its slashes
  // become %2F. The Platform rows show the lookup's R1 being ignored in favour of unitno, even
  // when that is empty.
  const Case cases[] = {
      {Layout::Item, "../../x", "C&amp;2", "U3", "&room=..%2F..%2Fx&cls=C%262&proid=P7"},
      {Layout::Item, "R1", "", "U3", "&room=R1&cls=&proid=P7"},
      {Layout::Platform, "R1", "", "", "&room=&cls=&proid=P7&examno=17"},
      {Layout::Platform, "R1", "二班", "U 3", "&room=U%203&cls=%E4%BA%8C%E7%8F%AD&proid=P7&examno=17"},
  };
  for (const auto& c : cases) {
    layout(c.layout);
    // Written after layout() and before run(), so the unit number in the query is the one from
    // this file.
    app.write("client.ini", QByteArray("[initInfo]\r\nproid=P7\r\nunitno=") + c.unitno + "\r\n");
    ui.clear();
    // Put together by hand because lookupReply() has R1 and C2 built in.
    web.queue(kLookup,
              PeerReply(200, {},
                        QByteArray("<root><error/><testroomno>") + c.room + "</testroomno><testclsno>" + c.cls +
                            "</testclsno><serverUrl>" + web.url("/up").toUtf8() + "</serverUrl></root>"));
    web.queue("/up/recfile.ashx", PeerReply(200, {}, "yes"));
    EXPECT_EQ(run(), "") << c.query;
    const auto up = web.requests().last();
    ASSERT_EQ(up.path, QByteArray("/up/recfile.ashx"));
    // Only the end is compared; size and hash come before it.
    EXPECT_TRUE(up.query.endsWith(c.query)) << up.query.constData();
    EXPECT_TRUE(ui.texts().isEmpty());
  }
}

// Names that become folders keep the plain-name rule.
TEST_F(Upload, UnsafeFolderNamesFromTheServerAreRefused) {
  // A room named ".." would be the first folder below the share in this layout and would lead out
  // of it. In an HTTP query such a value is merely encoded, but here the hand-in stops with the
  // folder message and the share stays empty.
  testsupport::SambaPeer samba;
  if (!samba.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  layout(Layout::Platform);
  web.queue(kLookup, PeerReply(200, {},
                               "<root><error/><testroomno>..</testroomno><testclsno>C2</testclsno>"
                               "<serverUrl>" +
                                   samba.url().toUtf8() + "</serverUrl><serverUser>" + samba.user().toUtf8() +
                                   "</serverUser><serverPwd>" + samba.password().toUtf8() + "</serverPwd></root>"));
  EXPECT_EQ(run(), QStringLiteral("创建交卷文件夹失败！"));
  EXPECT_TRUE(QDir(samba.shareFolder()).isEmpty());
  EXPECT_EQ(web.requests().size(), 1);  // nothing was uploaded
}

TEST_F(Upload, ShareOfEachLayout) {
  testsupport::SambaPeer samba;
  if (!samba.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  for (Layout l : {Layout::Item, Layout::Platform}) {
    layout(l);
    web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url(), samba.user(), samba.password())));
    ASSERT_EQ(run(), "") << (l == Layout::Item ? "item" : "platform");
    // Item files go to project, room, class; Platform files to room, class, exam.
    const QString landed = samba.shareFolder() + (l == Layout::Item ? "/P7/R1/C2/512-17.dat" : "/R1/C2/17/512-17.dat");
    EXPECT_EQ(testsupport::readFile(landed), QByteArray(4097, 'h'));
  }
  // A second hand-in into the existing class folder keeps the first file.
  layout(Layout::Item);
  // Candidate 513 takes over: the file, the candidate number and the question database are all
  // replaced before the next run.
  file = app.write("hand-ins/513-17.dat", "second");
  state.gcstrStuNo = "513";
  QFile::remove(app.path("tmp/question.mdb"));
  fixtures::makeDatabase(app.path("tmp/question.mdb"), fixtures::Database::Question, Layout::Item);
  web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url(), samba.user(), samba.password())));
  ASSERT_EQ(run(), "");
  EXPECT_EQ(testsupport::readFile(samba.shareFolder() + "/P7/R1/C2/512-17.dat").size(), 4097);
  EXPECT_EQ(testsupport::readFile(samba.shareFolder() + "/P7/R1/C2/513-17.dat"), QByteArray("second"));

  struct Case {
    QString url, pwd;
    const char* error;
  };
  // Making the folders is the first thing that needs the share, so a wrong password and a share
  // without write access end in the same message.
  const Case failures[] = {
      {samba.url(), "wrong", "创建交卷文件夹失败！"},
      {samba.url("readonly"), samba.password(), "创建交卷文件夹失败！"},
  };
  for (const auto& c : failures) {
    ui.clear();
    web.queue(kLookup, PeerReply(200, {}, lookupReply(c.url, samba.user(), c.pwd)));
    EXPECT_EQ(run(), QString::fromUtf8(c.error));
    // The error description must not repeat the password that was used for the connection.
    EXPECT_FALSE(platform::err().description().contains(c.pwd)) << c.pwd.toStdString();
  }
  // Folders that exist already on a read-only share: only the copy fails.
  QDir().mkpath(samba.readonlyFolder() + "/P7/R1/C2");
  web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url("readonly"), samba.user(), samba.password())));
  EXPECT_EQ(run(), QStringLiteral("交卷到本地服务器出错！"));
}

TEST_F(Upload, PlatformTestIdErrorsReachTheCaller) {
  layout(Layout::Platform);
  // Adds exam 18 for candidate 512 beside the one already there. With two candidates for the id
  // the lookup throws instead of picking one, whereas an unknown candidate simply gives 0.
  app.add(app.path("tmp/question.mdb"), {"stu_exm", {"stu_no", "exm_no"}, {{"512", "18"}}});
  EXPECT_THROW(handin::LookupTestId(true, "512"), platform::RunError);  // two open exams
  EXPECT_EQ(handin::LookupTestId(true, "999"), 0);
}

// A test id that is no 16-bit number: "nan" converted as a number once reached an undefined cast.
TEST_F(Upload, ItemTestIdTexts) {
  layout(Layout::Item);
  struct Case {
    const char* text;
    int16_t id;
    int32_t error;
  };
  // Blanks around the number are dropped and 2.5 gives 2. Text that is no number ends in error 13;
  // inf and 40000 are numbers beyond the 16-bit limit of 32767 and end in error 6.
  const Case cases[] = {{" 42 ", 42, 0}, {"2.5", 2, 0}, {"nan", 0, 13}, {"inf", 0, 6}, {"40000", 0, 6}, {"x", 0, 13}};
  for (const Case& c : cases) {
    auto db = platform::db::Connection::open(Module1::GetTmpQuestionDbConnStr(""));
    db.execute("update student0 set test_id = ? where stu_no = '512'", {QString::fromLatin1(c.text)});
    // Closed before the lookup, which reads the same database file.
    db.close();
    try {
      EXPECT_EQ(handin::LookupTestId(false, "512"), c.id) << c.text;
      // Catches a lookup that returns where it should throw: for "nan" a returned 0 would satisfy
      // the line above, but not this one.
      EXPECT_EQ(c.error, 0) << c.text;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), c.error) << c.text;
    }
  }
}

TEST_F(Upload, FtpOfEachLayoutIntoVsftpd) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  testsupport::VsftpdPeer ftp;
  ASSERT_TRUE(ftp.running());
  struct Case {
    Layout layout;
    const char* url;
    const char* landed;
  };
  // The scheme is accepted in capitals and the address with a closing slash. Platform folders run
  // room, exam, class here, while on a share the class comes before the exam.
  const Case cases[] = {
      {Layout::Item, "ftp://127.0.0.1", "/P7/R1/C2/512-17.dat"},
      {Layout::Platform, "FTP://127.0.0.1/", "/R1/17/C2/512-17.dat"},
  };
  for (const auto& c : cases) {
    layout(c.layout);
    ui.clear();
    // Twice: the second run finds its folders made and replaces the first connection.
    for (int round = 0; round < 2; ++round) {
      web.queue(kLookup, PeerReply(200, {}, lookupReply(QString::fromUtf8(c.url), ftp.user(), ftp.password())));
      ASSERT_EQ(run(), "") << c.url << " round " << round;
    }
    EXPECT_EQ(testsupport::readFile(ftp.home() + QString::fromUtf8(c.landed)), QByteArray(4097, 'h'));
    EXPECT_TRUE(ui.boxes().isEmpty());
  }
  // An empty file is sent first, then refused by the size check.
  layout(Layout::Item);
  testsupport::writeFile(file, "");
  web.queue(kLookup, PeerReply(200, {}, lookupReply("ftp://127.0.0.1", ftp.user(), ftp.password())));
  EXPECT_EQ(run(), QStringLiteral("交卷文件大小为0K，请重新上传！"));
  // The file is on the server although the run failed, which shows that the size check comes after
  // the transfer.
  EXPECT_TRUE(QFileInfo::exists(ftp.home() + "/P7/R1/C2/512-17.dat"));
  // A wrong password never connects.
  web.queue(kLookup, PeerReply(200, {}, lookupReply("ftp://127.0.0.1", ftp.user(), "wrong")));
  EXPECT_EQ(run(), QStringLiteral("无法建立与服务器的连接！"));
  EXPECT_FALSE(ui.texts().join("\n").contains(ftp.password()));
}

// The size of the uploaded file is read from the server's listing. When LIST is refused there is
// nothing to compare, and the hand-in is reported as a size mismatch, not as delivered, though the
// transfer itself went through.
TEST_F(Upload, FtpSizeCheckFailsWhenTheListingDoesNot) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  testsupport::PyFtpPeer ftp({"--reply", "LIST=550 No listing"});
  ASSERT_TRUE(ftp.running());
  layout(Layout::Item);
  web.queue(kLookup, PeerReply(200, {}, lookupReply("ftp://127.0.0.2", "cand", "pw")));
  EXPECT_EQ(run(), QStringLiteral("上传文件大小与本地文件不一致，请重新上传！"));
}

// Hand-in files the other tests never send: names with Chinese characters, blanks and URL
// signs, a large file, then a link of the same name over it.
struct UnusualFile {
  QString name;
  QByteArray content;
  // True when the hand-in path is to be a symbolic link to the content and not a file of its own.
  bool link;
};

static std::vector<UnusualFile> unusualFiles() {
  QByteArray large(12 << 20, Qt::Uninitialized);
  // The array starts uninitialised, so every byte is set here. The changing pattern (byte 1 is
  // 7919 >> 5 = 247, byte 2 the low byte of 494, 238) makes lost or shifted blocks visible, which
  // a run of equal bytes would hide.
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  // The order matters: the last two share a name, so the 3000 bytes behind the link replace 12 MiB
  // on the server, and any remainder of the larger file would show.
  return {
      {QStringLiteral("考生512-17.dat"), QByteArray(5000, 'c'), false},
      {QStringLiteral("512 甲-17.dat"), QByteArray(6000, 's'), false},
      {QStringLiteral("5%41#1;+-17.dat"), QByteArray(7000, 'p'), false},
      {QStringLiteral("512-17.dat"), large, false},
      {QStringLiteral("512-17.dat"), QByteArray(3000, 'l'), true},
  };
}

// Puts the file in place as hand-ins/<name>, the way it is to be handed in; its path.
static QString placeHandIn(fixtures::App& app, const UnusualFile& f) {
  const QString target = app.write("hand-ins/data/" + f.name, f.content);
  const QString path = app.path("hand-ins/" + f.name);
  // Neither QFile::link nor QFile::rename replaces an existing file. If the path is a link from an
  // earlier round, this removes the link and not its target.
  QFile::remove(path);
  const bool placed = f.link ? QFile::link(target, path) : QFile::rename(target, path);
  // An empty path tells the caller that placing failed; the callers assert on it before they run
  // the hand-in.
  return placed ? path : QString();
}

// The file the server stored under the name the client sends: its GBK bytes.
static QByteArray storedAs(const QString& folder, const QString& name) {
  // Opened through the standard library with raw bytes, because a GBK name is in general not valid
  // UTF-8 and would not survive the way through a QString path.
  std::ifstream in((QFile::encodeName(folder) + '/' + platform::gbk::encodeLossy(name)).toStdString(),
                   std::ios::binary);
  // A file that is missing reads as empty, and since no case has empty content, the comparison
  // then fails.
  return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Into each real FTP server, into a class folder that already holds thousands of other
// candidates' files: each file lands whole under its own name, the others stay as they were.
TEST_F(Upload, FtpNamesLinksAndLargeFilesIntoEachServer) {
  if (!testsupport::canRunFtpPeers()) GTEST_SKIP() << "FTP peers need root";
  testsupport::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.running());
  testsupport::ProftpdPeer proftpd;
  ASSERT_TRUE(proftpd.running()) << proftpd.problem().toStdString();
  struct Server {
    const char* url;
    QString user, password, home;
  };
  const Server servers[] = {
      {"ftp://127.0.0.1", vsftpd.user(), vsftpd.password(), vsftpd.home()},
      {"ftp://127.0.0.4", proftpd.user(), proftpd.password(), proftpd.home()},
  };
  const std::vector<UnusualFile> cases = unusualFiles();
  for (const Server& s : servers) {
    layout(Layout::Item);
    const QString folder = s.home + "/P7/R1/C2";
    // The folders and files belong to the server's user, as if it had stored them.
    const QFileInfo home(s.home);
    QString made = s.home;
    // One level at a time, because each folder is made by the test's own user and has to be handed
    // to the server's user before the server can write into it.
    for (const char* level : {"/P7", "/R1", "/C2"}) {
      made += QLatin1String(level);
      ASSERT_TRUE(QDir().mkpath(made));
      ASSERT_EQ(::chown(QFile::encodeName(made).constData(), home.ownerId(), home.groupId()), 0);
    }
    // Creates 100000-17.dat to 102999-17.dat, so the size check has to find its own file in a long
    // listing.
    for (int i = 0; i < 3000; ++i) {
      QFile other(folder + QStringLiteral("/%1-17.dat").arg(100000 + i));
      ASSERT_TRUE(other.open(QIODevice::WriteOnly));
      other.write("x");
    }
    for (const UnusualFile& c : cases) {
      const QString where = QString::fromUtf8(s.url) + " " + c.name + (c.link ? " (link)" : "");
      file = placeHandIn(app, c);
      ASSERT_FALSE(file.isEmpty());
      ui.clear();
      web.queue(kLookup, PeerReply(200, {}, lookupReply(QString::fromUtf8(s.url), s.user, s.password)));
      EXPECT_EQ(run().toStdString(), "") << where.toStdString();
      // Compared inside EXPECT_TRUE, so a failure does not print megabytes of content.
      EXPECT_TRUE(storedAs(folder, c.name) == c.content) << where.toStdString();
      EXPECT_TRUE(ui.boxes().isEmpty()) << where.toStdString();
    }
    // The last of the neighbours made above, 100000 + 2999.
    EXPECT_EQ(testsupport::readFile(folder + "/102999-17.dat"), QByteArray("x")) << s.url;
    // Names that are not UTF-8 are beyond the temporary folder's own clean-up.
    for (const UnusualFile& c : cases)
      ::unlink((QFile::encodeName(folder) + '/' + platform::gbk::encodeLossy(c.name)).constData());
  }
}

// The same files to the share: each lands whole, the other candidate's file stays and no copy
// is left aside.
TEST_F(Upload, ShareNamesLinksAndLargeFiles) {
  testsupport::SambaPeer samba;
  if (!samba.available()) GTEST_SKIP() << "no Samba server here (needs root)";
  const std::vector<UnusualFile> cases = unusualFiles();
  layout(Layout::Item);
  const QString folder = samba.shareFolder() + "/P7/R1/C2";
  web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url(), samba.user(), samba.password())));
  // Handed in first, so the class folder already exists and holds another candidate's file when
  // the unusual ones arrive.
  file = app.write("hand-ins/513-17.dat", "other");
  ASSERT_EQ(run(), "");
  for (const UnusualFile& c : cases) {
    const QString where = c.name + (c.link ? " (link)" : "");
    file = placeHandIn(app, c);
    ASSERT_FALSE(file.isEmpty());
    ui.clear();
    web.queue(kLookup, PeerReply(200, {}, lookupReply(samba.url(), samba.user(), samba.password())));
    EXPECT_EQ(run().toStdString(), "") << where.toStdString();
    // On the share the names can be read back as they are, without the GBK step the FTP servers
    // need.
    EXPECT_TRUE(testsupport::readFile(folder + "/" + c.name) == c.content) << where.toStdString();
    EXPECT_TRUE(ui.boxes().isEmpty()) << where.toStdString();
  }
  EXPECT_EQ(testsupport::readFile(folder + "/513-17.dat"), QByteArray("other"));
  // The five cases have four different names, since the link reuses 512-17.dat; with 513-17.dat
  // that makes five files. A sixth would be a temporary copy that was not removed.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 5);  // no copy left aside
}
