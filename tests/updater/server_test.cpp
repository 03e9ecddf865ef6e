#include "common/connection_text.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "tests/support/free_port.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/updater/updater_support.h"
#include "updater/mod_open.h"
#include "updater/server_set.h"
#include "updater/upgrade.h"

#include <gtest/gtest.h>

using platform::MsgIcon;
using testsupport::PeerReply;
using testsupport::WebPeer;

namespace {

// Both paths start with a slash, so they are appended to a base address that has none at its end.
const QByteArray kStatus = "/xmlRequest/XmlCheckServerStatus.aspx";
const QByteArray kVersion = "/xmlRequest/Xmlclientversion.aspx";
// The root holds an empty error element and still counts as a good answer to the probe.
const PeerReply kRoot{200, {{"Content-Type", "text/xml"}}, "<?xml version='1.0'?><root><error></error></root>"};

PeerReply versionReply(const QByteArray& inner) {
  return {200,
          {{"Content-Type", "text/xml; charset=utf-8"}},
          "<?xml version='1.0' encoding='utf-8'?><root>" + inner + "</root>"};
}

}  // namespace

TEST(UpdaterProbe, RequestIsTheFixedHelloPost) {
  WebPeer peer;
  // The reply is queued under the path with two slashes, because the address is joined as given
  // and its trailing slash is kept.
  peer.queue("/" + kStatus, kRoot);
  testsupport::ScriptedUi ui;
  updater::Upgrade w;
  EXPECT_TRUE(w.CheckSStatus(peer.url("") + "/"));  // a trailing "/" gives a double slash
  const QList<testsupport::PeerRequest> seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  const testsupport::PeerRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/" + kStatus);
  EXPECT_EQ(r.body, "<?xml version='1.0' ?>\r\n<root>\r\n<msg>hello</msg>\r\n</root>\r\n");
  // The four lines, each with its CR LF, take 24 + 8 + 18 + 9 = 59 bytes. A change to the spacing
  // or the line ends would break this count.
  EXPECT_EQ(r.body.size(), 59);
  EXPECT_EQ(r.header("Content-Length"), "59");
  EXPECT_TRUE(r.header("Content-Type").isEmpty());
  EXPECT_EQ(ui.pumps(), 2);
}

TEST(UpdaterProbe, AnswerLampsAndStatusText) {
  WebPeer peer;
  struct Case {
    const char* what;
    PeerReply reply;
    bool reachable;
    bool answer;
  } cases[] = {
      {"xml root with an error element", kRoot, true, true},
      {"404 page", {404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body>"}, true, false},
      {"empty reply", {200, {}, ""}, true, false},
      {"not xml", {200, {}, "OK"}, true, false},
      {"no server", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScriptedUi ui;
    QString base = peer.url("");
    if (c.reachable) peer.queue(kStatus, c.reply);
    else base = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freePort());
    updater::Upgrade w;
    EXPECT_EQ(w.CheckSStatus(base), c.answer);
    EXPECT_EQ(w.Label8Visible, c.reachable);
    EXPECT_EQ(w.Label7Visible, !c.reachable);
    EXPECT_EQ(w.Label9, c.reachable ? "服务器连接正常" : "服务器连接失败");
    EXPECT_TRUE(ui.boxes().isEmpty());
  }
  updater::Upgrade w;
  EXPECT_FALSE(w.CheckSStatus(""));
  EXPECT_FALSE(w.Label7Visible || w.Label8Visible);
  EXPECT_EQ(w.Label9, "正在测试服务器......");
  EXPECT_EQ(peer.requests().size(), 4);
}

TEST(UpdaterVersionCheck, ComparesTheRowOfThisWorkstationKind) {
  WebPeer peer;
  const QByteArray v2 = "<version_no>2.0</version_no><update_time>2026/12/01</update_time><soft_cmt>说明</soft_cmt>";
  struct Case {
    const char* what;
    QString itemId;
    std::vector<std::vector<fixtures::Value>> rows;  // version, updatetime, versionT
    QByteArray reply;
    bool due;
  } cases[] = {
      {"no row", "", {}, v2, true},
      {"same version, other time", "", {{"2.0", "2026/11/30", "0"}}, v2, true},
      {"older on the server", "", {{"3.0", "2026/12/01", "0"}}, v2, true},
      {"current", "", {{"2.0", "2026/12/01", "0"}}, v2, false},
      {"letter case counts",
       "",
       {{"2.0", "2026/12/01", "0"}},
       "<version_no>2.0</version_no><update_time>2026/12/01</update_time>",
       false},
      {"item code: row 0 matches, no row 1", "K1", {{"2.0", "2026/12/01", "0"}}, v2, true},
      {"item code: row 1 matches", "K1", {{"1.0", "x", "0"}, {"2.0", "2026/12/01", "1"}}, v2, false},
      {"error element beside", "", {}, "<error>x</error>" + v2 + "<bm>1</bm>", true},
      {"no version_no", "", {}, "<update_time>2026/12/01</update_time>", false},
      {"null stored version", "", {{fixtures::Value(), "2026/12/01", "0"}}, v2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app(c.itemId);
    app.add(app.projectDb(), {"versions", {"version", "updatetime", "versionT"}, c.rows});
    peer.queue(kVersion, versionReply(c.reply));
    testsupport::ScriptedUi ui;
    updater::Upgrade w;
    w.gcweb = peer.url("");
    w.item_id = c.itemId;
    w.strConnString = Module1::GetProjectDbConnStr("");
    EXPECT_EQ(w.CheckClientVersion(), c.due);
    EXPECT_EQ(w.checkStatus, c.due ? 1 : 0);
    const bool current = !c.due && QByteArray(c.reply).contains("version_no");
    if (c.due) {
      EXPECT_EQ(w.Label2, "最新程序版本：" + w.Text1);
    } else if (current) {
      EXPECT_EQ(w.Label2, "系统是最新版本，无需升级！");
    }
    EXPECT_EQ(w.ProgressBar1 == 100 && w.ProgressBar2 == 100, current);
    if (QByteArray(c.reply).contains("soft_cmt")) {
      EXPECT_EQ(w.Text3, "说明");
    }
    EXPECT_TRUE(ui.boxes().isEmpty());
  }
}

TEST(UpdaterVersionCheck, NoUsableReplyOrDatabase) {
  WebPeer peer;
  updtest::UpdaterApp app;
  testsupport::ScriptedUi ui;
  // A failed post and an empty reply change nothing.
  for (const bool empty : {true, false}) {
    // Only one round reaches the peer, and it gets an empty body. The other posts to a port where
    // nothing listens.
    if (empty) peer.queue(kVersion, {200, {}, ""});
    updater::Upgrade w;
    w.gcweb = empty ? peer.url("") : QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freePort());
    w.strConnString = Module1::GetProjectDbConnStr("");
    EXPECT_FALSE(w.CheckClientVersion());
    // An empty label tells a check that came to nothing from one that found the client current, as
    // both return false.
    EXPECT_TRUE(w.Label2.isEmpty());
    EXPECT_EQ(w.ProgressBar1, 0);
  }
  // A missing project.mdb counts as a current client.
  QFile::remove(app.projectDb());
  peer.queue(kVersion, versionReply("<version_no>2.0</version_no>"));
  updater::Upgrade w;
  w.gcweb = peer.url("");
  w.strConnString = Module1::GetProjectDbConnStr("");
  EXPECT_FALSE(w.CheckClientVersion());
  EXPECT_EQ(w.checkStatus, 0);
  EXPECT_EQ(w.Label2, "系统是最新版本，无需升级！");
  // The reply was still read: Text1 has the server's version although there was no stored row to
  // compare it with.
  EXPECT_EQ(w.Text1, "2.0");
  EXPECT_EQ(w.ProgressBar2, 100);
}

TEST(UpdaterStart, StoredAddressProbeAndHandOver) {
  WebPeer peer;
  struct Case {
    const char* what;
    QByteArray ini;        // lines of initInfo; SERVER stands for the peer
    QStringList stored;    // rows of system
    bool answers;          // the probe is answered
    QString expectStored;  // upserverurl afterwards; SERVER stands for the peer
    QString probedPath;    // "" = no probe
    QString box, title;    // the box before the dialog, "" = none
  } cases[] = {
      {"ini names a server, no row", "server=SERVER\r\nitem_id=K7\r\n", {}, true, "SERVER", "/K7" + kStatus, "", ""},
      {"ini overrides the stored one", "server=SERVER\r\n", {"http://old.example"}, true, "SERVER", kStatus, "", ""},
      {"nothing stored", "", {}, true, "", "", "服务器地址为空，请输入服务器地址！", "服务器连接"},
      {"stored server does not answer",
       "",
       {"http://127.0.0.1:PORT"},
       false,
       "http://127.0.0.1:PORT",
       "",
       "服务器连接失败，请核对服务器地址是否正确！",
       "系统登录"},
  };
  const QString dead = QString::number(testsupport::freePort());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app;
    auto fill = [&](QString s) { return s.replace("SERVER", peer.url("")).replace("PORT", dead); };
    app.clientIni(fill(QString::fromUtf8(c.ini)).toUtf8());
    for (const QString& s : c.stored) app.add(app.projectDb(), {"system", {"upserverurl"}, {{fill(s)}}});
    if (c.answers) {
      peer.queue(c.probedPath.isEmpty() ? QString(kStatus) : c.probedPath, kRoot);
      peer.queue(QString(c.probedPath).replace(kStatus, kVersion), versionReply(""));
    }
    const int before = peer.requests().size();
    testsupport::ScriptedUi ui;
    updtest::StartLog starts;
    updater::Upgrade w;
    int dialogs = 0;
    w.showServerSet = [&] { ++dialogs; };
    const bool ended = updtest::endsProgram([&] { w.Form_Load(); });
    const auto rows = app.query(app.projectDb(), "select * from system order by rowid");
    EXPECT_EQ(rows.rowCount(), c.expectStored.isEmpty() ? 0 : 1);
    if (!c.expectStored.isEmpty()) {
      EXPECT_EQ(rows.value(0, "upserverurl").toText(), fill(c.expectStored));
    }
    const auto seen = peer.requests().mid(before);
    if (c.box.isEmpty()) {
      // Probe, version check, then the exam client: the program ends without a box.
      ASSERT_EQ(seen.size(), 2);
      EXPECT_EQ(seen[0].path, c.probedPath);
      EXPECT_TRUE(ended);
      EXPECT_TRUE(ui.boxes().isEmpty());
      EXPECT_EQ(starts.lines(), QStringList{app.path("Zadudido.dll")});
      EXPECT_EQ(dialogs, 0);
    } else {
      EXPECT_TRUE(seen.isEmpty());
      EXPECT_FALSE(ended);
      ASSERT_EQ(ui.boxes().size(), 1);
      EXPECT_EQ(ui.boxes()[0].text, c.box);
      EXPECT_EQ(ui.boxes()[0].title, c.title);
      EXPECT_EQ(dialogs, 1);
      EXPECT_TRUE(starts.lines().isEmpty());
    }
  }
}

TEST(UpdaterServerSet, ProbesWithTheItemCodeAndStoresWithout) {
  WebPeer peer;
  // The fixed clock makes the stored time predictable and has single-digit parts, so the leading
  // zeros in 09:05:07 are checked too.
  platform::setFixedNow(QDateTime(QDate(2026, 12, 21), QTime(9, 5, 7)));
  // The item code belongs only to the probe's path. What is stored is the address as typed,
  // including a trailing slash.
  struct Case {
    const char* what;
    QString itemId;
    QString typed;  // SERVER stands for the peer
    bool answers;
    QString path;  // the probe's path; "" = nothing sent
  } cases[] = {
      {"item code", "K7", "SERVER", true, "/K7" + kStatus},
      {"trailing slash", "", "SERVER/", true, "/" + kStatus},
      {"no answer", "", "SERVER", false, kStatus},
      {"empty box", "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app(c.itemId);
    const QString typed = QString(c.typed).replace("SERVER", peer.url(""));
    if (c.answers) peer.queue(c.path, kRoot);
    const int before = peer.requests().size();
    testsupport::ScriptedUi ui;
    updtest::StartLog starts;
    updater::ServerSet d;
    d.Form_Load();
    // With no stored address the box starts with the bare scheme for the user to complete.
    EXPECT_EQ(d.txtUrl, "http://");
    d.txtUrl = typed;
    const bool ended = updtest::endsProgram([&] { d.Command1_Click(); });
    const auto seen = peer.requests().mid(before);
    ASSERT_EQ(seen.size(), c.path.isEmpty() ? 0 : 1);
    if (!c.path.isEmpty()) {
      EXPECT_EQ(seen[0].target, c.path);
    }
    const auto rows = app.query(app.projectDb(), "select * from system");
    const QString ini = QString::fromUtf8(testsupport::readFile(app.path("client.ini")));
    EXPECT_EQ(ended, c.answers);
    if (c.answers) {
      ASSERT_EQ(rows.rowCount(), 1);
      EXPECT_EQ(rows.value(0, "upserverurl").toText(), typed);
      EXPECT_EQ(rows.value(0, "indatetime").toText(), "2026/12/21 09:05:07");
      // The line end right after the address shows that no item code was added to it in the ini
      // file.
      EXPECT_TRUE(ini.contains("server=" + typed + "\r\n")) << ini.toStdString();
      EXPECT_EQ(ui.texts(), QStringList{"服务器地址设置成功，请重新登录！"});
      EXPECT_EQ(starts.lines(), QStringList{app.path("Zadudido.dll")});
    } else {
      // A failed probe leaves both the database and the ini file without an address, and the
      // program keeps running so that another can be typed.
      EXPECT_EQ(rows.rowCount(), 0);
      EXPECT_FALSE(ini.contains("server="));
      // An empty box gets the same message as a server that does not answer, though no request is
      // sent for it.
      EXPECT_EQ(ui.texts(), QStringList{"服务器地址连接失败，请重新输入！"});
      EXPECT_TRUE(starts.lines().isEmpty());
    }
  }
  // The clock is set back because the fixed time would otherwise carry over into later tests. The
  // rest checks that a stored address is shown on loading and that closing the form ends the
  // program.
  platform::setFixedNow(std::nullopt);
  updtest::UpdaterApp app;
  app.add(app.projectDb(), {"system", {"upserverurl"}, {{"http://stored"}}});
  updater::ServerSet d;
  d.Form_Load();
  EXPECT_EQ(d.txtUrl, "http://stored");
  EXPECT_TRUE(updtest::endsProgram([&] { d.Form_Unload(); }));
}
