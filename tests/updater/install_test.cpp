#include "common/connection_text.h"
#include "platform/exit.h"
#include "platform/shell_files.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/updater/updater_support.h"
#include "updater/launch.h"
#include "updater/upgrade.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::readFile;

namespace {

const QList<updtest::RarEntry> kRootOnly = {{"Zadudido.dll", "client v2"}, {"readme.txt", "notes"}};

struct Install {
  updtest::UpdaterApp app;
  testsupport::ScriptedUi ui;
  updtest::StartLog starts{true};
  updater::Upgrade w;
  bool result = false;
  bool ended = false;

  explicit Install(const QByteArray& package, const QString& itemId = {}) : app(itemId) {
    app.write("tmp/setup.rar", package);
    // The registration program lies beside the updater, as on a workstation.
    QFile::copy(QStringLiteral(EW_STAGE_DIR "/ew-regcomp"), app.path("ew-regcomp"));
    w.item_id = itemId;
    w.strConnString = Module1::GetProjectDbConnStr("");
    w.Text1 = "2.0";
    w.Text2 = "2026/12/01";
    w.Text3 = "说明";
  }
  void run() {
    ended = updtest::endsProgram([&] { result = w.InstallUpdatePackage(app.path("tmp/setup.rar")); });
  }
  platform::db::Recordset versions() const {
    return app.query(app.projectDb(), "select version, updatetime, updatecmt, versionT from versions order by rowid");
  }
};

}  // namespace

TEST(UpdaterInstall, FullPackageStartsStartExe) {
  Install i(readFile(QStringLiteral(EW_RAR_FIXTURES "/setup.rar")));
  i.run();
  EXPECT_TRUE(i.ended);
  EXPECT_TRUE(i.ui.boxes().isEmpty());
  for (const char* f : {"start.exe", "Zadudido.dll", "setup.rar", "system32/voderav.dll", "initSystem/client.ini"})
    EXPECT_TRUE(QFileInfo(i.app.path(f)).isFile()) << f;
  // initSystem's content lands at the root too.
  EXPECT_EQ(readFile(i.app.path("client.ini")), readFile(i.app.path("initSystem/client.ini")));
  EXPECT_EQ(readFile(i.app.sys("voderav.dll")).size(), 5000);
  EXPECT_EQ(i.starts.lines(),
            (QStringList{updater::registrationProgram() + " --app " + i.app.app() + " " + i.app.sys("voderav.dll"),
                         i.app.path("start.exe")}));
  // The version is recorded before start.exe runs.
  EXPECT_EQ(i.versions().rowCount(), 1);
}

// A package made on Windows, or from files without an execute bit: the programs the system
// starts are executable after the installation, other files keep their mode.
TEST(UpdaterInstall, ProgramsOfThePackageCanStart) {
  const QList<updtest::RarEntry> entries = {{"Zadudido.dll", "client v2", false, 0100644},
                                            {"Zadudido", "updater v2", false, 0100640},
                                            {"start.exe", "#!/bin/sh\n", false, 0100600},
                                            {"readme.txt", "notes", false, 0100644}};
  const mode_t before = umask(022);
  Install i(updtest::buildRar(entries).bytes);
  i.app.write("Zadudido.dll", "client v1");
  QFile::setPermissions(i.app.path("Zadudido.dll"), QFile::permissions(i.app.path("Zadudido.dll")) | QFile::ExeOwner);
  i.run();
  umask(before);
  EXPECT_TRUE(i.ended);
  EXPECT_EQ(i.starts.lines(), QStringList{i.app.path("start.exe")});
  EXPECT_EQ(i.versions().rowCount(), 1);
  const struct {
    const char* file;
    unsigned mode;
  } modes[] = {{"Zadudido.dll", 0755}, {"Zadudido", 0750}, {"start.exe", 0700}, {"readme.txt", 0644}};
  for (const auto& m : modes) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(i.app.path(m.file)).constData(), &st), 0) << m.file;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.file;
  }
}

// A package whose entries are all 0644 replaces programs in every folder the copies reach,
// initSystem's copy to the root and the system folder included: they stay executable; other
// files keep the package's mode.
TEST(UpdaterInstall, ProgramsThePackageReplacesStayExecutable) {
  const QList<updtest::RarEntry> entries = {
      {"rar.exe", "archiver v2"},    {"Voziviz", "tool v2"}, {"redu/rar.exe", "archiver v2"},
      {"readme.txt", "notes v2"},    {"new.txt", "new"},     {"initSystem/ew-regcomp", "regcomp v2"},
      {"system32/tool.so", "lib v2"}};
  const mode_t before = umask(022);
  Install i(updtest::buildRar(entries).bytes);
  const struct {
    const char* file;
    unsigned mode;
  } old[] = {{"rar.exe", 0755}, {"Voziviz", 0700}, {"redu/rar.exe", 0750}, {"readme.txt", 0644}};
  for (const auto& o : old) {
    i.app.write(o.file, "v1");
    ASSERT_EQ(chmod(QFile::encodeName(i.app.path(o.file)).constData(), o.mode), 0);
  }
  testsupport::writeFile(i.app.sys("tool.so"), "lib v1");
  ASSERT_EQ(chmod(QFile::encodeName(i.app.sys("tool.so")).constData(), 0755), 0);
  i.run();
  umask(before);
  EXPECT_TRUE(i.result);
  EXPECT_TRUE(i.ui.boxes().isEmpty());
  struct stat lib {};
  ASSERT_EQ(stat(QFile::encodeName(i.app.sys("tool.so")).constData(), &lib), 0);
  EXPECT_EQ(lib.st_mode & 07777, 0755u);
  EXPECT_EQ(readFile(i.app.sys("tool.so")), "lib v2");
  const struct {
    const char* file;
    unsigned mode;
  } modes[] = {{"rar.exe", 0755},    {"Voziviz", 0755}, {"redu/rar.exe", 0755},         {"ew-regcomp", 0755},
               {"readme.txt", 0644}, {"new.txt", 0644}, {"initSystem/ew-regcomp", 0644}};
  for (const auto& m : modes) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(i.app.path(m.file)).constData(), &st), 0) << m.file;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.file;
  }
  EXPECT_EQ(readFile(i.app.path("ew-regcomp")), "regcomp v2");
}

// The package's folders are found as names inside Windows archives are: exactly, then without
// regard to case.
TEST(UpdaterInstall, PackageFoldersInAnyLetterCase) {
  for (const char* sys : {"system32", "System32", "SYSTEM32"}) {
    SCOPED_TRACE(sys);
    const QString init = QString(sys) == "system32" ? "initSystem" : "InitSystem";
    Install i(updtest::buildRar({{QString(sys) + "/Voderav.dll", "judge"}, {init + "/client.ini", "ini"}}).bytes);
    i.run();
    EXPECT_TRUE(i.result);
    EXPECT_EQ(readFile(i.app.sys("Voderav.dll")), "judge");
    EXPECT_EQ(readFile(i.app.path("client.ini")), "ini");
    EXPECT_EQ(i.starts.lines(),
              QStringList{updater::registrationProgram() + " --app " + i.app.app() + " " + i.app.sys("Voderav.dll")});
  }
}

// Nothing usable came out of the package, or not all of it: no copy, no version, the window
// offers it again.
TEST(UpdaterInstall, PackageThatCannotBeExtracted) {
  const struct {
    const char* what;
    QByteArray package;
  } cases[] = {
      {"data encrypted", readFile(QStringLiteral(EW_RAR_FIXTURES "/rar4-encrypted-data.rar"))},
      {"a link entry",
       updtest::buildRar({{"Zadudido.dll", "client v2"}, {"lib", "", false, 0120777, "/usr/lib"}}).bytes},
      {"a name leaving tmp", updtest::buildRar({{"Zadudido.dll", "client v2"}, {"../../Voziviz", "x"}}).bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install i(c.package);
    i.app.write("Zadudido.dll", "client v1");
    i.run();
    EXPECT_FALSE(i.result);
    EXPECT_FALSE(i.ended);
    EXPECT_TRUE(i.ui.boxes().isEmpty());
    EXPECT_EQ(i.w.Label2, "升级包解压失败。");
    EXPECT_EQ(i.versions().rowCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(i.app.path("setup.rar")));
    EXPECT_EQ(readFile(i.app.path("Zadudido.dll")), "client v1");
    EXPECT_TRUE(i.starts.lines().isEmpty());
  }
}

TEST(UpdaterInstall, VersionRowOfThisWorkstationKind) {
  struct Case {
    QString itemId;
    std::vector<std::vector<fixtures::Value>> rows;  // version, versionT
    QStringList expect;                              // "version/versionT" per row afterwards
  } cases[] = {
      {"", {}, {"2.0/0"}},
      {"K1", {}, {"2.0/1"}},
      {"", {{"1.0", "1"}, {"1.0", "0"}}, {"1.0/1", "2.0/0"}},
      {"K1", {{"1.0", "1"}, {"1.0", "0"}}, {"2.0/1", "1.0/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemId.toStdString() + " " + std::to_string(c.rows.size()));
    Install i(updtest::buildRar(kRootOnly).bytes, c.itemId);
    i.app.add(i.app.projectDb(), {"versions", {"version", "versionT"}, c.rows});
    i.run();
    EXPECT_TRUE(i.result);
    EXPECT_FALSE(i.ended);
    EXPECT_EQ(i.w.ProgressBar2, 100);
    EXPECT_EQ(readFile(i.app.path("Zadudido.dll")), "client v2");
    EXPECT_TRUE(i.starts.lines().isEmpty());
    const auto rs = i.versions();
    QStringList got;
    for (int r = 0; r < rs.rowCount(); ++r)
      got << rs.value(r, "version").toText() + "/" + rs.value(r, "versionT").toText();
    EXPECT_EQ(got, c.expect);
    const int changed = c.expect.indexOf("2.0/" + QString(c.itemId.isEmpty() ? "0" : "1"));
    EXPECT_EQ(rs.value(changed, "updatetime").toText(), "2026/12/01");
    EXPECT_EQ(rs.value(changed, "updatecmt").toText(), "说明");
  }
}

TEST(UpdaterInstall, FailuresStopBeforeTheVersionRecord) {
  const QList<updtest::RarEntry> withSystem = {{"a.txt", "a"}, {"system32/voderav.dll", "lib"}, {"start.exe", "x"}};
  struct Case {
    const char* what;
    bool rootCopyFails;
    bool databaseGone;
  } cases[] = {{"root copy fails", true, false}, {"project.mdb unreadable", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install i(updtest::buildRar(withSystem).bytes);
    if (c.databaseGone) QFile::remove(i.app.projectDb());
    const QString appFolder = i.app.app();
    if (c.rootCopyFails)
      platform::shellfiles::setFaultHook([&](const QString& p) { return p.startsWith(appFolder + "/a.txt"); });
    i.run();
    platform::shellfiles::setFaultHook({});
    EXPECT_FALSE(i.result);
    EXPECT_FALSE(i.ended);
    ASSERT_EQ(i.ui.boxes().size(), 1);
    EXPECT_TRUE(i.ui.boxes()[0].text.startsWith("软件升级失败！错误：文件复制失败！"));
    EXPECT_EQ(i.ui.boxes()[0].text.size() > QString("软件升级失败！错误：文件复制失败！").size(), c.databaseGone);
    EXPECT_FALSE(QFileInfo::exists(i.app.sys("voderav.dll")));
    EXPECT_TRUE(i.starts.lines().isEmpty());
    EXPECT_EQ(i.w.ProgressBar2, 0);
    EXPECT_EQ(i.w.Label2, "系统升级失败，请重新升级！");
    if (!c.databaseGone) {
      EXPECT_EQ(i.versions().rowCount(), 0);
    }
  }
}

// start.exe runs whatever came before it; the exit status tells whether the installation, and
// that start, went well.
TEST(UpdaterInstall, ExitStatusWhenStartExeRuns) {
  struct Case {
    const char* what;
    bool registration;  // the registration program lies beside the updater
    bool startable;     // else start.exe is a link to a file that is not a program
    int code;
  } cases[] = {{"all well", true, true, 0},
               {"registration cannot start", false, true, 1},
               {"start.exe cannot start", true, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QList<updtest::RarEntry> entries = {{"system32/voderav.dll", "judge"}};
    if (c.startable) entries.append(updtest::RarEntry("start.exe", "#!/bin/sh\n"));
    Install i(updtest::buildRar(entries).bytes);
    if (!c.registration) QFile::remove(i.app.path("ew-regcomp"));
    if (!c.startable) QFile::link(i.app.write("notes.txt", "not a program"), i.app.path("start.exe"));
    EXPECT_EQ(updtest::endCode([&] { i.w.InstallUpdatePackage(i.app.path("tmp/setup.rar")); }), c.code);
    EXPECT_EQ(i.versions().rowCount(), c.registration ? 1 : 0);
    EXPECT_EQ(i.starts.lines().size(), (c.registration ? 1 : 0) + (c.startable ? 1 : 0));
  }
}

TEST(UpdaterInstall, MissingPackageEndsInTheExtraction) {
  Install i{QByteArray()};
  QFile::remove(i.app.path("tmp/setup.rar"));
  i.run();
  EXPECT_TRUE(i.ended);
  EXPECT_EQ(i.ui.texts(), QStringList{"不能打开 " + i.app.path("tmp/setup.rar")});
}
