// The whole update road over an application folder that `cmake --install` made: a package
// made on Windows, every entry 0644, replaces the installed programs, and they still run.
#include "common/connection_text.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/updater/updater_support.h"
#include "updater/upgrade.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using testsupport::readFile;

namespace {

// Runs a program of the folder; its exit code, or -1 when it did not start or end.
int run(const QString& program, const QStringList& args, const QString& folder) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

}  // namespace

TEST(UpdaterProgram, PackageOverAnInstalledFolder) {
  updtest::UpdaterApp app(fixtures::AppOptions().in(fixtures::Layout::Platform));
  QProcess install;
  install.start(EW_CMAKE, {"--install", EW_BINARY_DIR, "--prefix", app.app()});
  ASSERT_TRUE(install.waitForFinished(120000)) << install.errorString().toStdString();
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
  const QStringList programs = {"Voziviz", "rar.exe", "redu/rar.exe", "ew-regcomp", "ew-mkdb"};
  for (const QString& p : programs) ASSERT_TRUE(QFileInfo(app.path(p)).isExecutable()) << p.toStdString();

  // The new version: the same programs as plain files, and the exam client the package brings.
  QList<updtest::RarEntry> entries;
  for (const QString& p : programs) entries.append({p, readFile(app.path(p)), false, 0100644});
  entries.append({"Zadudido.dll", "#!/bin/sh\n", false, 0100644});
  const QString www = app.root() + "/www";
  testsupport::writeFile(www + "/uploads/soft/setup.rar", updtest::buildRar(entries).bytes);
  testsupport::NginxPeer nginx(www);
  ASSERT_TRUE(nginx.running());

  testsupport::ScriptedUi ui;
  updtest::StartLog starts{true};
  updater::Upgrade w;
  w.gcweb = nginx.url("");
  w.strConnString = Module1::GetProjectDbConnStr("");
  w.checkStatus = 1;
  w.Text1 = "2.0";
  EXPECT_EQ(updtest::endCode([&] { w.Command1_Click(); }), 0);
  EXPECT_EQ(ui.texts(), QStringList{"系统升级完成！"});
  EXPECT_EQ(starts.lines(), QStringList{app.path("Zadudido.dll")});

  // The tool starts (and refuses an empty password), both archivers pack and unpack.
  for (const QString& p : programs) EXPECT_TRUE(QFileInfo(app.path(p)).isExecutable()) << p.toStdString();
  EXPECT_EQ(run(app.path("Voziviz"), {"--set-login-password"}, app.root()), 2);
  for (const QString& rar : {QString("rar.exe"), QString("redu/rar.exe")}) {
    SCOPED_TRACE(rar.toStdString());
    const QString work = app.root() + "/pack-" + QString(rar).replace('/', '-');
    testsupport::writeFile(work + "/in/a.txt", "answer\n");
    QDir().mkpath(work + "/out");
    EXPECT_EQ(run(app.path(rar), {"a", "-r", "t.rar", "in"}, work), 0);
    EXPECT_EQ(run(app.path(rar), {"x", "t.rar", "out/"}, work), 0);
    EXPECT_EQ(readFile(work + "/out/in/a.txt"), "answer\n");
  }
}
