#include "common/connection_text.h"
#include "common/server_pages.h"
#include "platform/exit.h"
#include "platform/shell_files.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/updater/updater_support.h"
#include "updater/frm_server_set.h"
#include "updater/frm_upgrade.h"
#include "updater/upgrade.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::readFile;

namespace {

struct UpgradeRun {
  updtest::UpdaterApp app;
  QString www = app.root() + "/www";
  testsupport::NginxPeer nginx{www};
  testsupport::ScriptedUi ui;
  updtest::StartLog starts{true};
  updater::Upgrade w;

  UpgradeRun() {
    testsupport::writeFile(www + "/uploads/soft/setup.rar", updtest::buildRar({{"Zadudido.dll", "client v2"}}).bytes);
    w.gcweb = nginx.url("");
    w.strConnString = Module1::GetProjectDbConnStr("");
    w.checkStatus = 1;
    w.Text1 = "2.0";
  }
  // Another model, such as a window's, set up for the same run.
  void pending(updater::Upgrade& m) const {
    m.gcweb = w.gcweb;
    m.strConnString = w.strConnString;
    m.checkStatus = 1;
  }
  bool press() {
    return updtest::endsProgram([&] { w.Command1_Click(); });
  }
};

}  // namespace

TEST(UpdaterUpgradeRun, InstalledThenTheExamClient) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  EXPECT_TRUE(r.press());
  EXPECT_EQ(r.ui.texts(), QStringList{"系统升级完成！"});
  EXPECT_EQ(r.w.Label2, "系统升级完成，请选择服务器！");
  EXPECT_EQ(r.w.checkStatus, 0);
  EXPECT_EQ(readFile(r.app.path("Zadudido.dll")), "client v2");
  EXPECT_EQ(r.starts.lines(), QStringList{r.app.path("Zadudido.dll")});
}

// tmp may be a link an installation made, the tool follows it: so does the update, onto another
// filesystem too. The link stays, what lay behind it from before goes.
TEST(UpdaterUpgradeRun, ScratchFolderBehindALink) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  QTemporaryDir other(QStringLiteral("/dev/shm/ew-scratch-XXXXXX"));
  const QString real = other.isValid() ? other.path() : r.app.root() + "/scratch";
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QDir(r.app.path("tmp")).removeRecursively());
  ASSERT_TRUE(QFile::link(real, r.app.path("tmp")));
  testsupport::writeFile(real + "/left.txt", "from before");
  EXPECT_EQ(updtest::endCode([&] { r.w.Command1_Click(); }), 0);
  EXPECT_EQ(r.ui.texts(), QStringList{"系统升级完成！"});
  EXPECT_EQ(readFile(r.app.path("Zadudido.dll")), "client v2");
  EXPECT_EQ(r.starts.lines(), QStringList{r.app.path("Zadudido.dll")});
  EXPECT_TRUE(QFileInfo(r.app.path("tmp")).isSymLink());
  EXPECT_TRUE(QFileInfo(real + "/setup.rar").isFile());
  EXPECT_FALSE(QFileInfo::exists(real + "/left.txt"));
}

TEST(UpdaterUpgradeRun, FailedInstallOffersTheUpdateAgain) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  const QString target = r.app.path("Zadudido.dll");
  // Only the installed file's path fails, so the run gets as far as copying and reports the copy
  // error.
  platform::shellfiles::setFaultHook([&](const QString& p) { return p == target; });
  EXPECT_FALSE(r.press());
  // Left in place, the hook would make the second press fail too.
  platform::shellfiles::setFaultHook({});
  EXPECT_EQ(r.ui.texts(), QStringList{"软件升级失败！错误：文件复制失败！"});
  EXPECT_EQ(r.w.checkStatus, 1);
  EXPECT_EQ(r.w.Command1Caption, "开始升级");
  EXPECT_EQ(r.w.Label2, "系统升级失败，请重新升级！");
  EXPECT_TRUE(r.starts.lines().isEmpty());
  // The next press empties tmp, downloads and installs again.
  EXPECT_TRUE(r.press());
  EXPECT_EQ(r.starts.lines(), QStringList{target});
  // One HEAD request per press: the retry goes back to the server.
  EXPECT_EQ(r.nginx.log().count("HEAD -"), 2);
}

// A server without the package: nginx answers HEAD with its 404 page, whose length is not the
// package's. The download fails, the extraction meets no package, and the exit status says so.
TEST(UpdaterUpgradeRun, ServerWithoutThePackage) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  QFile::remove(r.www + "/uploads/soft/setup.rar");
  EXPECT_EQ(updtest::endCode([&] { r.w.Command1_Click(); }), 1);
  const QString package = r.app.path("tmp/setup.rar");
  ASSERT_EQ(r.ui.texts(), (QStringList{"下载失败", "不能打开 " + package}));
  EXPECT_EQ(r.ui.boxes()[0].title, "温馨提示");
  EXPECT_EQ(r.ui.boxes()[0].icon, platform::MsgIcon::Critical);
  EXPECT_EQ(r.ui.boxes()[1].title, "解压缩错误");
  EXPECT_EQ(r.w.Label2, "升级文件下载失败");
  EXPECT_FALSE(QFileInfo::exists(package));
  // nginx logs a request after its reply.
  for (int i = 0; i < 500 && r.nginx.log().isEmpty(); ++i) QThread::msleep(20);
  EXPECT_EQ(r.nginx.log(), QStringList{"HEAD -"});
  EXPECT_TRUE(r.starts.lines().isEmpty());
}

// Closed after a failed installation, the window ends the program with a failure status.
TEST(UpdaterUpgradeRun, WindowClosedAfterAFailedInstallation) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  frmUpgrade window;
  r.pending(window.model());
  const QString target = r.app.path("Zadudido.dll");
  platform::shellfiles::setFaultHook([&](const QString& p) { return p == target; });
  EXPECT_FALSE(updtest::endsProgram([&] { window.model().Command1_Click(); }));
  platform::shellfiles::setFaultHook({});
  window.show();
  QTimer::singleShot(0, [&] { window.close(); });
  QTimer stuck;  // a close that does not end the program
  QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  stuck.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 1);
}

// While a run pumps events, a second press is ignored and the window does not close.
TEST(UpdaterUpgradeRun, PressAndCloseDuringARun) {
  UpgradeRun r;
  ASSERT_TRUE(r.nginx.running());
  frmUpgrade window;
  r.pending(window.model());
  window.show();
  bool fired = false, nestedEnded = true, closed = true;
  QTimer::singleShot(0, [&] {
    fired = true;
    nestedEnded = updtest::endsProgram([&] { window.model().Command1_Click(); });
    closed = window.close();
  });
  EXPECT_TRUE(updtest::endsProgram([&] { window.model().Command1_Click(); }));
  EXPECT_TRUE(fired);
  EXPECT_FALSE(nestedEnded);
  EXPECT_FALSE(closed);
  EXPECT_EQ(r.nginx.log().count("HEAD -"), 1);
  EXPECT_EQ(r.starts.lines(), QStringList{r.app.path("Zadudido.dll")});
}

TEST(UpdaterUpgradeRun, ExamClientThatCannotStart) {
  struct Case {
    const char* what;
    bool present;
    QString text;
  } cases[] = {{"missing", false, "找不到考试客户端程序："}, {"not executable", true, "不能启动考试客户端程序："}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updtest::UpdaterApp app;
    if (c.present) app.write("Zadudido.dll", "not a program");
    testsupport::ScriptedUi ui;
    updtest::StartLog starts{true};
    updater::Upgrade w;
    EXPECT_TRUE(updtest::endsProgram([&] { w.Command1_Click(); }));
    ASSERT_EQ(ui.boxes().size(), 1);
    EXPECT_EQ(ui.boxes()[0].text, c.text + app.path("Zadudido.dll"));
    EXPECT_EQ(ui.boxes()[0].icon, platform::MsgIcon::Critical);
    EXPECT_TRUE(starts.lines().isEmpty());
  }
}

TEST(UpdaterUpgradeRun, ScratchFolderThatCannotBeEmptied) {
  UpgradeRun r;
  r.app.write("tmp/locked.txt", "x");
  const QString tmp = r.app.path("tmp");
  platform::shellfiles::setFaultHook([&](const QString& p) { return p.startsWith(tmp + "/"); });
  EXPECT_EQ(updtest::endCode([&] { r.w.Command1_Click(); }), 1);
  platform::shellfiles::setFaultHook({});
  EXPECT_EQ(r.ui.texts(), QStringList{"升级失败，错误：清理文件失败！"});
  EXPECT_EQ(r.ui.boxes()[0].title, "");
  EXPECT_TRUE(r.starts.lines().isEmpty());
  EXPECT_TRUE(r.nginx.log().isEmpty());
}

TEST(UpdaterWindows, ControlsMirrorTheRun) {
  updtest::UpdaterApp app;
  frmUpgrade w;
  EXPECT_EQ(w.Label9->text(), "正在测试服务器......");
  EXPECT_EQ(w.Command1->text(), "进入系统");
  EXPECT_EQ(w.List1->count(), 1);
  EXPECT_EQ(w.List1->item(0)->text(), "----------服务器列表--------------");
  w.show();
  for (QWidget* hidden :
       std::initializer_list<QWidget*>{w.checkStatus, w.Text1, w.Text2, w.Text3, w.List1, w.Label7, w.Label8})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  w.model().checkStatus = 1;
  w.model().Label8Visible = true;
  w.model().Label2 = "最新程序版本：2.0";
  w.model().Command1Caption = "开始升级";
  w.model().ProgressBar1 = 42.5f;
  w.model().changed();
  EXPECT_TRUE(w.checkStatus->isChecked());
  EXPECT_TRUE(w.Label8->isVisible());
  EXPECT_EQ(w.Label2->text(), "最新程序版本：2.0");
  EXPECT_EQ(w.Command1->text(), "开始升级");
  EXPECT_EQ(w.ProgressBar1->value(), 42);

  frmServerSet d;
  d.Form_Load();
  EXPECT_EQ(d.txtUrl->text(), "http://");
  EXPECT_EQ(d.Command1->text(), "确定");
}

// The upgrade window is not shown yet when the server address dialog opens: the dialog goes to
// the middle of the screen.
TEST(UpdaterWindows, ServerAddressDialogOpensCentred) {
  updtest::UpdaterApp app;
  testsupport::ScriptedUi ui;
  frmUpgrade w;
  QRect shown;
  QTimer::singleShot(0, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      shown = d->frameGeometry();
      d->done(0);
    }
  });
  w.model().showServerSet();
  ASSERT_TRUE(shown.isValid());
  const QPoint centre = w.screen()->availableGeometry().center();
  // A window frame, where one is drawn, may shift it by a few pixels.
  EXPECT_LE((shown.center() - centre).manhattanLength(), 24) << shown.x() << "," << shown.y();
}

// The staged program on a whole application folder: it registers the judge with the real
// registration program, writes the launcher, finds the client current and starts it.
TEST(UpdaterProgram, CurrentClientIsStarted) {
  updtest::UpdaterApp app;
  testsupport::WebPeer peer;
  const testsupport::PeerReply xml{
      200, {{"Content-Type", "text/xml"}}, "<root><version_no>2.0</version_no><update_time>t</update_time></root>"};
  peer.queue(common::pages::kCheckServerStatus, xml);
  peer.queue(common::pages::kClientVersion, xml);
  app.add(app.projectDb(), {"versions", {"version", "updatetime", "versionT"}, {{"2.0", "t", "0"}}});
  app.clientIni(("server=" + peer.url("") + "\r\nshortcut=exam\r\n").toUtf8());
  for (const char* p : {"Zadudido", "ew-regcomp"}) {
    QFile::copy(QStringLiteral(EW_STAGE_DIR "/") + p, app.path(p));
  }
  app.mkdir("DLL");
  QFile::copy(QStringLiteral(EW_STAGE_DIR "/voderav.dll"), app.path("DLL/voderav.dll"));
  const QString marker = app.root() + "/client-started";
  app.write("Zadudido.dll", ("#!/bin/sh\necho \"$#\" > '" + marker + "'\n").toUtf8());
  QFile::setPermissions(app.path("Zadudido.dll"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QDir().mkpath(app.root() + "/home/Desktop");

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", app.root() + "/home");
  env.insert("XDG_CONFIG_HOME", app.root() + "/home/.config");
  p.setProcessEnvironment(env);
  p.start(app.path("Zadudido"), {});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(peer.requests().size(), 2);
  QElapsedTimer t;
  t.start();
  auto done = [&] { return QFileInfo::exists(marker) && QFileInfo::exists(app.root() + "/registry/voderav.judge"); };
  while (!done() && t.elapsed() < 10000) QThread::msleep(20);
  EXPECT_EQ(readFile(marker), "0\n");
  EXPECT_TRUE(QFileInfo::exists(app.root() + "/registry/voderav.judge"));
  EXPECT_TRUE(QFileInfo(app.root() + "/home/Desktop/exam.desktop").isFile());
}
