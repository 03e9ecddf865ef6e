#include "common/connection_text.h"
#include "common/file_system.h"
#include "platform/exit.h"
#include "platform/folder_depth.h"
#include "platform/shell_files.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tests/updater/updater_support.h"
#include "updater/launch.h"
#include "updater/upgrade.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::readFile;

namespace {

// The permission bits of a path itself (a link's own when it is one); 0 when missing.
unsigned modeOf(const QString& path) {
  struct stat st {};
  return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void setMode(const QString& path, unsigned mode) { ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0); }

// Without start.exe and without a system folder the installation returns normally and starts
// nothing.
const QList<updtest::RarEntry> kRootOnly = {{"Zadudido.dll", "client v2"}, {"readme.txt", "notes"}};

// A workstation with a package waiting in tmp and the window's fields filled in. Tests may still
// change files between construction and run().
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
    // The connection text is taken here, while the project database is in place; one test removes
    // the database afterwards.
    w.strConnString = Module1::GetProjectDbConnStr("");
    w.Text1 = "2.0";
    w.Text2 = "2026/12/01";
    w.Text3 = "说明";
  }
  void run() {
    // Ending the program is caught and reported as ended. Tests that expect it check ended and
    // leave result alone, since the call does not return in the normal way.
    ended = updtest::endsProgram([&] { result = w.InstallUpdatePackage(app.path("tmp/setup.rar")); });
  }
  platform::db::Recordset versions() const {
    // Ordered by rowid, so the rows come in the order of insertion and can be compared by
    // position.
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
  // The content of system32 goes to the system folder and also stays below the app folder, as the
  // list above expects.
  EXPECT_EQ(readFile(i.app.sys("voderav.dll")).size(), 5000);
  // The library must be registered before start.exe is started, because the updater ends with that
  // start.
  EXPECT_EQ(i.starts.lines(),
            (QStringList{updater::registrationProgram() + " --app " + i.app.app() + " " + i.app.sys("voderav.dll"),
                         i.app.path("start.exe")}));
  // The version is recorded before start.exe runs.
  EXPECT_EQ(i.versions().rowCount(), 1);
}

// A package made on Windows, or from files without an execute bit: the programs the system
// starts are executable after the installation, other files keep their mode.
TEST(UpdaterInstall, ProgramsOfThePackageCanStart) {
  // The last number of an entry is its Unix mode inside the archive; none of these has an execute
  // bit.
  const QList<updtest::RarEntry> entries = {{"Zadudido.dll", "client v2", false, 0100644},
                                            {"Zadudido", "updater v2", false, 0100640},
                                            {"start.exe", "#!/bin/sh\n", false, 0100600},
                                            {"readme.txt", "notes", false, 0100644}};
  // The umask applies to the whole process and takes bits from new files; with 077 a mode of 0644
  // would come out as 0600. It is fixed for the run and put back right after.
  const mode_t before = umask(022);
  Install i(updtest::buildRar(entries).bytes);
  i.app.write("Zadudido.dll", "client v1");
  // The installed client is already executable for its owner. The expected 0755 has the bits for
  // group and others too, so it cannot be the old mode left in place.
  QFile::setPermissions(i.app.path("Zadudido.dll"), QFile::permissions(i.app.path("Zadudido.dll")) | QFile::ExeOwner);
  i.run();
  umask(before);
  EXPECT_TRUE(i.ended);
  EXPECT_EQ(i.starts.lines(), QStringList{i.app.path("start.exe")});
  EXPECT_EQ(i.versions().rowCount(), 1);
  // A program gets an execute bit wherever it has a read bit: 0640 becomes 0750 and 0600 becomes
  // 0700. The text file keeps 0644.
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
    // The first round uses the exact spelling of both folders, the other two differ from it in
    // both.
    const QString init = QString(sys) == "system32" ? "initSystem" : "InitSystem";
    Install i(updtest::buildRar({{QString(sys) + "/Voderav.dll", "judge"}, {init + "/client.ini", "ini"}}).bytes);
    i.run();
    EXPECT_TRUE(i.result);
    EXPECT_EQ(readFile(i.app.sys("Voderav.dll")), "judge");
    EXPECT_EQ(readFile(i.app.path("client.ini")), "ini");
    // The file keeps the package's spelling with a capital V, in the system folder and in the
    // registration. With no start.exe this stays the single start.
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

// Without an item id the version belongs to versionT 0, with one to versionT 1. The row of that
// kind is updated and the other kind's row stays; if there is none, a row is added. With rows 1/1
// and 1/0 and no id, just the second becomes 2.0.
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
    // Finds the row that the installation wrote. The lists were compared just before, so its
    // position in the expected list is also its position in the table.
    const int changed = c.expect.indexOf("2.0/" + QString(c.itemId.isEmpty() ? "0" : "1"));
    EXPECT_EQ(rs.value(changed, "updatetime").toText(), "2026/12/01");
    EXPECT_EQ(rs.value(changed, "updatecmt").toText(), "说明");
  }
}

TEST(UpdaterInstall, FailuresStopBeforeTheVersionRecord) {
  // The package carries a system library and a start.exe, so the checks can show that neither was
  // used after the failure.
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
    // Fails the copy of one root file, by its path in the app folder. The hook refers to the local
    // appFolder and is removed right after the run.
    if (c.rootCopyFails)
      platform::shellfiles::setFaultHook([&](const QString& p) { return p.startsWith(appFolder + "/a.txt"); });
    i.run();
    platform::shellfiles::setFaultHook({});
    EXPECT_FALSE(i.result);
    EXPECT_FALSE(i.ended);
    ASSERT_EQ(i.ui.boxes().size(), 1);
    EXPECT_TRUE(i.ui.boxes()[0].text.startsWith("软件升级失败！错误：文件复制失败！"));
    // Both failures share the fixed text, but the database failure appends a detail. The
    // comparison therefore expects extra characters in that case and none in the other.
    EXPECT_EQ(i.ui.boxes()[0].text.size() > QString("软件升级失败！错误：文件复制失败！").size(), c.databaseGone);
    EXPECT_FALSE(QFileInfo::exists(i.app.sys("voderav.dll")));
    EXPECT_TRUE(i.starts.lines().isEmpty());
    EXPECT_EQ(i.w.ProgressBar2, 0);
    EXPECT_EQ(i.w.Label2, "系统升级失败，请重新升级！");
    // With the database removed there is no table to query, so the check for a missing version row
    // is left to the other case.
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

// Unlike an archive that opens but cannot be extracted, a package that is not there ends the
// program, after a message naming the path.
TEST(UpdaterInstall, MissingPackageEndsInTheExtraction) {
  Install i{QByteArray()};
  QFile::remove(i.app.path("tmp/setup.rar"));
  i.run();
  EXPECT_TRUE(i.ended);
  EXPECT_EQ(i.ui.texts(), QStringList{"不能打开 " + i.app.path("tmp/setup.rar")});
}

// Programs of the application folder and the system folder that are links to the program, as a
// versioned installation leaves them: the package's file takes the link's place and runs as the
// program did. A link to a file that is not a program, or to nothing, gives no execute bit.
TEST(UpdaterInstall, ProgramsBehindLinksStayExecutable) {
  const mode_t before = umask(022);
  Install i(updtest::buildRar({{"rar.exe", "archiver v2"},
                               {"redu/rar.exe", "archiver v2"},
                               {"notes.txt", "notes v2"},
                               {"gone.txt", "gone v2"},
                               {"system32/tool.so", "lib v2"}})
                .bytes);
  i.app.write("rar-5.exe", "archiver v1");
  setMode(i.app.path("rar-5.exe"), 0755);
  i.app.write("notes-1.txt", "notes v1");
  const struct {
    const char* link;
    const char* to;
  } links[] = {{"rar.exe", "rar-5.exe"},
               {"redu/rar.exe", "../rar-5.exe"},
               {"notes.txt", "notes-1.txt"},
               {"gone.txt", "nothing"}};
  for (const auto& l : links) {
    QFile::remove(i.app.path(l.link));
    QDir().mkpath(QFileInfo(i.app.path(l.link)).path());
    ASSERT_TRUE(QFile::link(l.to, i.app.path(l.link))) << l.link;
  }
  testsupport::writeFile(i.app.sys("tool.so.1"), "lib v1");
  setMode(i.app.sys("tool.so.1"), 0755);
  ASSERT_TRUE(QFile::link("tool.so.1", i.app.sys("tool.so")));
  i.run();
  umask(before);
  EXPECT_TRUE(i.result);
  EXPECT_TRUE(i.ui.boxes().isEmpty());
  const struct {
    QString file;
    unsigned mode;
  } modes[] = {{i.app.path("rar.exe"), 0755},
               {i.app.path("redu/rar.exe"), 0755},
               {i.app.path("notes.txt"), 0644},
               {i.app.path("gone.txt"), 0644},
               {i.app.sys("tool.so"), 0755}};
  for (const auto& m : modes) {
    EXPECT_FALSE(QFileInfo(m.file).isSymLink()) << m.file.toStdString();
    EXPECT_EQ(modeOf(m.file), m.mode) << m.file.toStdString();
  }
  EXPECT_EQ(readFile(i.app.path("redu/rar.exe")), "archiver v2");
  // What the links led to is not the package's to change.
  EXPECT_EQ(readFile(i.app.path("rar-5.exe")), "archiver v1");
  EXPECT_EQ(readFile(i.app.sys("tool.so.1")), "lib v1");
}

// Packages of shapes the road had not met: every entry lands in the application folder, programs
// they replace stay executable, the version is recorded.
TEST(UpdaterInstall, PackagesOfEveryShape) {
  const QString deep = QStringList(platform::kMaxFolderDepth - 1, "d").join('/') + "/prog";
  struct Case {
    const char* what;
    QList<updtest::RarEntry> entries;
    QStringList programs;  // executable in the application folder before
  } cases[] = {
      {"folders only", {{"a", "", true}, {"a/b", "", true}, {"c", "", true}}, {}},
      {"empty files", {{"empty.txt", ""}, {"redu/rar.exe", ""}}, {"redu/rar.exe"}},
      {"Chinese names", {{"说明/考试.txt", "中文"}, {"工具/启动", "v2"}}, {"工具/启动"}},
      {"a file at the depth limit", {{deep, "deep v2"}}, {deep}},
  };
  const mode_t before = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install i(updtest::buildRar(c.entries).bytes);
    for (const QString& p : c.programs) setMode(i.app.write(p, "v1"), 0755);
    i.run();
    EXPECT_TRUE(i.result);
    EXPECT_TRUE(i.ui.boxes().isEmpty());
    EXPECT_EQ(i.versions().rowCount(), 1);
    for (const updtest::RarEntry& e : c.entries) {
      if (e.directory) EXPECT_TRUE(QFileInfo(i.app.path(e.name)).isDir()) << e.name.toStdString();
      else EXPECT_EQ(readFile(i.app.path(e.name)), e.content) << e.name.toStdString();
    }
    for (const QString& p : c.programs) EXPECT_EQ(modeOf(i.app.path(p)), 0755u) << p.toStdString();
  }
  umask(before);
}

// A package made by the genuine archiver with an empty folder: the folders the copy makes in the
// application folder keep the archive's times.
TEST(UpdaterInstall, GenuinePackageWithFolders) {
  Install i(readFile(QStringLiteral(EW_RAR_FIXTURES "/move512.dat")));
  i.run();
  EXPECT_TRUE(i.result);
  EXPECT_EQ(readFile(i.app.path("512/CZKT/W1/notes.txt")).size(), 1791);
  for (const char* folder : {"512", "512/CZKT", "512/CZKT/W1", "512/CZKT/emptydir"}) {
    EXPECT_TRUE(QFileInfo(i.app.path(folder)).isDir()) << folder;
    EXPECT_EQ(QFileInfo(i.app.path(folder)).lastModified(), QFileInfo(i.app.path("tmp/") + folder).lastModified())
        << folder;
  }
}

// The files the package replaces: a read-only one is replaced, a set-uid program's bit is not
// passed on, a package's set-gid entry loses its bit; the same package installed again changes
// nothing of that.
TEST(UpdaterInstall, ReplacedModesAndTheSamePackageAgain) {
  const QByteArray package = updtest::buildRar({{"ro.txt", "v2"},
                                                {"su", "v2"},
                                                {"sg", "v2", false, 0102755},
                                                {"ro.exe", "v2", false, 0100444},
                                                {"initSystem/ew-regcomp", "regcomp v2"}})
                                 .bytes;
  const mode_t before = umask(022);
  Install i(package);
  setMode(i.app.write("ro.txt", "v1"), 0444);
  setMode(i.app.write("su", "v1"), 04755);
  i.app.write("sg", "v1");
  setMode(i.app.write("ro.exe", "v1"), 0555);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 1) {
      ASSERT_EQ(CFileSystem().ClearOrCreateFolder(i.app.path("tmp/")), 0);
      i.app.write("tmp/setup.rar", package);
    }
    i.run();
    EXPECT_TRUE(i.result);
    EXPECT_TRUE(i.ui.boxes().isEmpty());
    const struct {
      const char* file;
      unsigned mode;
    } modes[] = {{"ro.txt", 0644}, {"su", 0755}, {"sg", 0755}, {"ro.exe", 0555}, {"ew-regcomp", 0755}};
    for (const auto& m : modes) {
      EXPECT_EQ(modeOf(i.app.path(m.file)), m.mode) << m.file;
      EXPECT_EQ(readFile(i.app.path(m.file)).right(2), "v2") << m.file;
    }
  }
  umask(before);
  EXPECT_EQ(i.versions().rowCount(), 1);
}

// A package whose file takes a folder's name, or whose folder a file's, in the application
// folder or in the system folder: the copy fails with its message, no version is recorded and
// nothing is started.
TEST(UpdaterInstall, FileAndFolderInEachOthersPlace) {
  const struct {
    const char* what;
    QList<updtest::RarEntry> entries;
    const char* existing;
    bool inSystem;
  } cases[] = {{"a file for a folder", {{"redu", "now a file"}, {"start.exe", "x"}}, "redu/rar.exe", false},
               {"a folder for a file", {{"notes/a.txt", "a"}, {"start.exe", "x"}}, "notes", false},
               {"a system file for a folder", {{"system32/tool.so", "lib"}, {"start.exe", "x"}}, "tool.so/x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install i(updtest::buildRar(c.entries).bytes);
    const QString existing = c.inSystem ? i.app.sys(c.existing) : i.app.path(c.existing);
    testsupport::writeFile(existing, "v1");
    i.run();
    EXPECT_FALSE(i.result);
    EXPECT_FALSE(i.ended);
    EXPECT_EQ(i.ui.texts(), QStringList{"软件升级失败！错误：文件复制失败！"});
    EXPECT_EQ(readFile(existing), "v1");
    EXPECT_EQ(i.versions().rowCount(), 0);
    EXPECT_TRUE(i.starts.lines().isEmpty());
  }
}

// An application folder on a FUSE mount (no no-replace rename there): the package extracts and
// installs whole, the programs it replaces, a linked one too, stay executable, and tmp can be
// emptied again.
TEST(UpdaterInstall, ApplicationFolderOnAFuseMount) {
  const mode_t before = umask(022);
  Install i(updtest::buildRar({{"rar.exe", "archiver v2"},
                               {"redu/rar.exe", "archiver v2"},
                               {"empty", "", true},
                               {"说明/考试.txt", "中文"},
                               {"initSystem/ew-regcomp", "regcomp v2"},
                               {"system32/voderav.dll", "judge"}})
                .bytes);
  setMode(i.app.write("redu/rar.exe", "archiver v1"), 0755);
  setMode(i.app.write("rar-5.exe", "archiver v1"), 0755);
  QFile::remove(i.app.path("rar.exe"));
  ASSERT_TRUE(QFile::link("rar-5.exe", i.app.path("rar.exe")));
  // The folder's content moves beneath the mount, which takes the folder's place.
  const QString own = i.app.root() + "/.app-own";
  ASSERT_TRUE(QDir().rename(i.app.app(), own));
  ASSERT_TRUE(QDir().mkdir(i.app.app()));
  testsupport::FuseMount mount(own, i.app.app());
  ASSERT_TRUE(mount.mounted());
  i.run();
  umask(before);
  EXPECT_TRUE(i.result);
  EXPECT_TRUE(i.ui.boxes().isEmpty());
  for (const char* p : {"rar.exe", "redu/rar.exe", "ew-regcomp"}) EXPECT_EQ(modeOf(i.app.path(p)), 0755u) << p;
  EXPECT_EQ(readFile(i.app.path("说明/考试.txt")), "中文");
  EXPECT_TRUE(QFileInfo(i.app.path("empty")).isDir());
  EXPECT_EQ(readFile(i.app.sys("voderav.dll")), "judge");
  EXPECT_EQ(i.versions().rowCount(), 1);
  EXPECT_EQ(CFileSystem().ClearOrCreateFolder(i.app.path("tmp/")), 0);
}
