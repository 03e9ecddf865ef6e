/*
 * Runs the updater's deployment, library registration and desktop shortcut in temporary
 * application folders and checks what was copied, started and reported. The deployment tests fill
 * the DLL and noreg folders, call Deploy once and then compare the logged command lines, the
 * scripted window's events and the system folder. The registration tests go one level lower, to
 * the start of the external registration program and to the call of a library's own entry under a
 * time limit. The fault hook, the current folder, the environment and the loaded test library
 * belong to the whole process, so a test that changes one has to put it back.
 */
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/shell_files.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tests/updater/updater_support.h"
#include "updater/check_file_reg.h"
#include "updater/launch.h"
#include "updater/mod_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>

using testsupport::readFile;

namespace {

// The exact command line StartLog is expected to record for one library. The program comes from
// registrationProgram(), so the text matches wherever that function finds it.
QString reg(const updtest::UpdaterApp& app, const QString& library) {
  return updater::registrationProgram() + " --app " + app.app() + " " + library;
}

// Waits, a few seconds at most, until the condition holds.
template <class F>
bool eventually(F&& f) {
  QElapsedTimer t;
  t.start();
  // The condition is tried before the clock is read, so one that already holds costs no wait. The
  // limit is looked at only between tries, and a condition that itself blocks is not cut short.
  while (!f()) {
    if (t.elapsed() > 10000) return false;
    QThread::msleep(10);
  }
  return true;
}

}  // namespace

TEST(UpdaterDeploy, WithoutFoldersOnlyTheScriptingRuntime) {
  updtest::UpdaterApp app;
  testsupport::ScriptedUi ui;
  updtest::StartLog starts;
  ModMain::Deploy();
  EXPECT_EQ(starts.lines(), QStringList{reg(app, app.sys("scrrun.dll"))});
  EXPECT_FALSE(ui.waitShown());
  EXPECT_TRUE(ui.boxes().isEmpty());
}

TEST(UpdaterDeploy, LibrariesAndPlainFiles) {
  updtest::UpdaterApp app;
  // A real component library. Installed below as good.dll it can be registered in-process, which
  // is why no command line for good.dll is expected.
  const QByteArray judge = readFile(QStringLiteral(EW_STAGE_DIR "/voderav.dll"));
  app.write("DLL/scrrun.dll", "runtime");
  app.write("DLL/voderav.dll", "maker");
  app.write("DLL/Doride.dll", "other case");
  app.write("DLL/good.dll", "new good");  // the installed one registers in-process: kept
  app.write("DLL/bad.dll", "new bad");    // the installed one is no library: replaced
  app.write("noreg/a.txt", "a");
  app.write("noreg/b.txt", "new b");
  app.write("noreg/c.txt", "c");
  testsupport::writeFile(app.sys("good.dll"), judge);
  testsupport::writeFile(app.sys("bad.dll"), "not a library");
  testsupport::writeFile(app.sys("b.txt"), "old b");
  testsupport::ScriptedUi ui;
  updtest::StartLog starts;
  ModMain::Deploy();

  // The first scrrun.dll is the start that happens even without folders. Then the DLL folder
  // follows in code point order, capitals first: Doride, bad, good (in-process, so not logged),
  // scrrun again, voderav. That last one is registered where it lies and never reaches the system
  // folder.
  EXPECT_EQ(starts.lines(),
            (QStringList{reg(app, app.sys("scrrun.dll")), reg(app, app.sys("Doride.dll")), reg(app, app.sys("bad.dll")),
                         reg(app, app.sys("scrrun.dll")), reg(app, app.path("DLL/voderav.dll"))}));
  EXPECT_EQ(readFile(app.sys("good.dll")), judge);
  EXPECT_EQ(readFile(app.sys("bad.dll")), "new bad");
  EXPECT_FALSE(QFileInfo::exists(app.sys("voderav.dll")));
  // Plain files only fill gaps: b.txt is already installed and keeps its text, c.txt was missing
  // and is copied.
  EXPECT_EQ(readFile(app.sys("b.txt")), "old b");
  EXPECT_EQ(readFile(app.sys("c.txt")), "c");
  EXPECT_TRUE(ui.boxes().isEmpty());
  // Five library files and three plain ones: 1 before the first, 9 at the end.
  EXPECT_EQ(ui.events().first(), "wait:正在初始化......1");
  EXPECT_EQ(ui.events().last(), "waittext:正在初始化......9");
  // The wait window is shown anew for the plain files with the count carried on: 1 plus five
  // libraries is 6, and three more files make 9.
  EXPECT_TRUE(ui.events().contains("wait:正在初始化......6"));
  // The in-process registration wrote the judge's registry entry.
  EXPECT_TRUE(platform::component::readEntry(app.root() + "/registry", "voderav.judge").has_value());
}

TEST(UpdaterDeploy, CopyFailuresAreReported) {
  updtest::UpdaterApp app;
  app.write("DLL/x.dll", "x");
  app.write("noreg/y.txt", "y");
  const QString system = app.system();
  // The hook returns true for a path whose operation is to fail. Here that is everything in the
  // system folder, while the sources in the application folder stay readable.
  platform::shellfiles::setFaultHook([&](const QString& p) { return p.startsWith(system); });
  testsupport::ScriptedUi ui;
  updtest::StartLog starts;
  ModMain::Deploy();
  // The hook holds a reference to a local variable and outlives the test unless it is cleared.
  platform::shellfiles::setFaultHook({});
  EXPECT_EQ(ui.texts(), (QStringList{"文件x.dll注册失败，请重试", "文件y.txt复制失败，请重试"}));
  // The library that could not be copied is not registered, yet the noreg folder is still worked
  // through, as the second message shows.
  EXPECT_EQ(starts.lines(), QStringList{reg(app, app.sys("scrrun.dll"))});
}

// Neither beside the updater nor on PATH: the start fails as for a missing program, whatever
// the current folder holds.
TEST(UpdaterRegister, RegistrationProgramNeverFromTheCurrentFolder) {
  updtest::UpdaterApp app;
  const QString planted = app.path("cwd");
  const QString marker = app.root() + "/planted-ran";
  app.write("cwd/ew-regcomp", ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8());
  QFile::setPermissions(planted + "/ew-regcomp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  app.mkdir("emptybin");
  const QString cwd = QDir::currentPath();
  // PATH leads to an empty folder, so the search there finds nothing. The optional lets the test
  // restore PATH before its checks instead of at its end.
  std::optional<testsupport::ScopedEnv> noPath(std::in_place, "PATH", QFile::encodeName(app.path("emptybin")));
  ASSERT_TRUE(QDir::setCurrent(planted));
  int number = 0;
  try {
    updater::startRegistration(app.sys("x.dll"));
  } catch (const platform::RunError& e) {
    number = e.number();
  }
  // Asked while the planted folder is still current and PATH still empty, since a later call would
  // not test the search under these conditions.
  const QString program = updater::registrationProgram();
  QDir::setCurrent(cwd);
  noPath.reset();
  EXPECT_EQ(number, platform::errnum::FileNotFound);
  EXPECT_EQ(program, app.path("ew-regcomp"));
  // A program that was started after all would run on its own, so it gets a moment to leave its
  // marker before the test looks for it.
  QThread::msleep(200);
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(UpdaterRegister, InProcessRegistration) {
  testsupport::TempApp app;
  const QString text = app.write("notlib.dll", "plain text");
  struct Case {
    const char* what;
    QString path;
    int mode;  // of the test library's entry
    // Tells whether the entry was found and ran to its end, not what it reported: mode 1 still
    // gives true.
    bool result;
  } cases[] = {{"no file", app.path("missing.dll"), 0, false},
               {"not a library", text, 0, false},
               {"no entry", EW_TEST_NOENTRY_LIB, 0, false},
               {"entry done", EW_TEST_REGISTER_LIB, 0, true},
               {"entry reports failure", EW_TEST_REGISTER_LIB, 1, true}};
  // Holding the library open keeps its single loaded copy, and with it the mode, alive from
  // setMode to the call. Otherwise an unload in between would reset the mode.
  void* lib = dlopen(EW_TEST_REGISTER_LIB, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto setMode = reinterpret_cast<void (*)(int)>(dlsym(lib, "test_set_mode"));
  for (const Case& c : cases) {
    setMode(c.mode);
    EXPECT_EQ(modCheckFileReg::RegisterDllServer(c.path, false), c.result) << c.what;
  }
  // Unregistering asks for an entry the library lacks.
  EXPECT_FALSE(modCheckFileReg::RegisterDllServer(EW_TEST_REGISTER_LIB, true));
  dlclose(lib);
}

TEST(UpdaterRegister, WorkerOutlivingTheWaitKeepsTheLibrary) {
  void* lib = dlopen(EW_TEST_REGISTER_LIB, RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  reinterpret_cast<void (*)(int)>(dlsym(lib, "test_set_mode"))(2);
  auto finished = reinterpret_cast<int (*)()>(dlsym(lib, "test_finished"));
  auto release = reinterpret_cast<void (*)()>(dlsym(lib, "test_release"));
  // The entry blocks until released, so a short limit always runs out.
  EXPECT_FALSE(modCheckFileReg::RegisterDllServer(EW_TEST_REGISTER_LIB, false, 50));
  // The call has returned at its limit while the worker is still inside the entry.
  EXPECT_EQ(finished(), 0);
  dlclose(lib);  // only the worker holds it now
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so this asks whether the
  // worker keeps it without loading it anew.
  EXPECT_NE(dlopen(EW_TEST_REGISTER_LIB, RTLD_NOW | RTLD_NOLOAD), nullptr);
  dlclose(lib);  // the probe above took one more reference
  // This pointer leads into a library the test has already closed. The call is valid only because
  // the blocked worker still holds its reference.
  release();
  EXPECT_TRUE(eventually([] {
    void* h = dlopen(EW_TEST_REGISTER_LIB, RTLD_NOW | RTLD_NOLOAD);
    // A probe that finds the library takes a reference itself and must return it, or the probing
    // would keep the library loaded forever.
    if (h) dlclose(h);
    return h == nullptr;
  }));
}

TEST(UpdaterShortcut, DesktopLauncher) {
  struct Case {
    QByteArray line;
    QString file;  // "" = none written
  } cases[] = {
      {"", ""}, {"shortcut=\r\n", ""}, {"shortcut=../x\r\n", ""}, {"shortcut=考试 系统\r\n", "考试 系统.desktop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    updtest::UpdaterApp app;
    const QString desktop = app.root() + "/home/Desktop";
    QDir().mkpath(desktop);
    // Both variables lead into the temporary folder, so the desktop is looked up there and not in
    // the account running the tests.
    testsupport::ScopedEnv home("HOME", QFile::encodeName(app.root() + "/home"));
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(app.root() + "/home/.config"));
    // client.ini is stored in GBK while the desktop entry is read back as UTF-8, so the name has
    // to survive both conversions.
    app.clientIni(platform::gbk::encodeLossy(QString::fromUtf8(c.line)));
    modCheckFileReg::CreateDesktopShortcut();
    const QStringList files = QDir(desktop).entryList(QDir::Files);
    EXPECT_EQ(files, c.file.isEmpty() ? QStringList{} : QStringList{c.file});
    if (c.file.isEmpty()) continue;
    const QString entry = QString::fromUtf8(readFile(desktop + "/" + c.file));
    EXPECT_EQ(entry, modCheckFileReg::DesktopEntryText("考试 系统", app.path("Zadudido")));
    EXPECT_TRUE(QFileInfo(desktop + "/" + c.file).isExecutable());
  }
  EXPECT_EQ(modCheckFileReg::DesktopEntryText("a", "/opt/my app/Zadudido"),
            "[Desktop Entry]\nType=Application\nName=a\nExec=\"/opt/my app/Zadudido\"\nIcon=/opt/my app/Zadudido\n");
  // In Exec the dollar sign gets two backslashes and the percent sign is doubled, but Icon carries
  // the same path unchanged.
  EXPECT_EQ(modCheckFileReg::DesktopEntryText("a", "/opt/x$%/Zadudido"),
            "[Desktop Entry]\nType=Application\nName=a\nExec=\"/opt/x\\\\$%%/Zadudido\"\nIcon=/opt/x$%/Zadudido\n");
}
