// Every command line the system runs, with the working folder it runs in: what lands on disk is
// what the caller relies on.
#include "archiver_support.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace archtest;
using testsupport::writeFile;

namespace {

const QByteArray kPassword = "wirtobalex471639";

QString subst(QString text, const QString& app) { return text.replace("{app}", app); }

QStringList subst(const QStringList& list, const QString& app) {
  QStringList out;
  for (const QString& s : list) out << subst(s, app);
  return out;
}

void copyFile(const QString& from, const QString& to) {
  QDir().mkpath(QFileInfo(to).path());
  // QFile::copy refuses an existing target, so an older copy has to go first.
  QFile::remove(to);
  ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString() << " -> " << to.toStdString();
  // The copy inherits the source's permissions; these let the owner run it and write to it
  // whatever the source allowed.
  QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the genuine extractor makes of an archive.
Tree unrarTree(const QString& archive, const QByteArray& password) {
  QTemporaryDir out;
  // "-y" answers every prompt with yes, and the trailing "/" marks the last argument as the
  // destination folder and not as a name to pick from the archive.
  const Result r = run("unrar", {"x", "-y", passwordSwitch(password), archive, out.path() + "/"}, out.path());
  // A function that returns a value cannot use the fatal ASSERT macros, so a failed run is
  // recorded here and the tree is still returned.
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  return readTree(out.path());
}

Tree without(Tree tree, const QStringList& names) {
  for (const QString& n : names) tree.erase(n);
  return tree;
}

// One command line with its surroundings. environment comes last with a default, so that rows
// without a password can leave it out.
struct ReaderLine {
  const char* caller;
  const char* fixture;
  const char* workdir;  // in the application folder; "" runs from a folder elsewhere
  const char* program;  // "./rar.exe" runs the copy in the working folder
  QStringList args;
  const char* destination;       // where the content lands, in the application folder
  const char* stale;             // an older file there that the archive replaces
  QStringList environment = {};  // the archive password travels here, never in args
};

class ReaderLines : public ::testing::TestWithParam<ReaderLine> {};

// Sets up an application folder and a neighbour, runs the row's command line, and compares the
// destination with what unrar makes of the same fixture.
TEST_P(ReaderLines, ExtractWhatTheCallerExpects) {
  const ReaderLine& line = GetParam();
  QTemporaryDir root;
  const QString app = root.path() + "/app", elsewhere = root.path() + "/elsewhere";
  QDir().mkpath(app);
  QDir().mkpath(elsewhere);
  const QString dest = app + "/" + line.destination;
  copyFile(rarExe(), app + "/rar.exe");
  // Rows that start "./rar.exe" work inside the destination and need the program there; the row
  // with "{app}/rar.exe" uses the copy above.
  copyFile(rarExe(), dest + "/rar.exe");
  // The archive gets this name whichever fixture the row uses, because the arguments of every row
  // ask for move512.dat.
  copyFile(fixture(line.fixture), dest + "/move512.dat");
  // Had the extraction kept this file, describe would show its 10 bytes and their MD5, and the
  // comparison would fail.
  writeFile(dest + "/" + line.stale, "stale copy");

  // The first character decides: an empty workdir selects the neighbour folder, so that row must
  // give its paths through {app}.
  const QString workdir = *line.workdir ? app + "/" + line.workdir : elsewhere;
  const Result r = run(subst(line.program, app), subst(line.args, app), workdir, false, line.environment);
  EXPECT_EQ(r.code, 0) << r.err.toStdString();

  // Rows with an environment pass kPassword in it, so its presence tells whether unrar needs the
  // password too.
  const QByteArray password = line.environment.isEmpty() ? QByteArray() : kPassword;
  // The two names taken out are files this test put there itself; a fixture holding an entry of
  // either name at its top would lose it from the comparison.
  EXPECT_EQ(describe(without(readTree(dest), {"rar.exe", "move512.dat"})),
            describe(unrarTree(fixture(line.fixture), password)));
  // Started from elsewhere, the program must write to the destination argument and leave nothing
  // in its working folder.
  if (!*line.workdir) {
    EXPECT_TRUE(readTree(elsewhere).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archiver, ReaderLines,
    ::testing::Values(
        ReaderLine{"hand-in reader",
                   "512-17.dat",
                   "tmp",
                   "./rar.exe",
                   {"x", "move512.dat"},
                   "tmp",
                   "question.mdb",
                   {"RAR=-p" + QString(kPassword)}},
        ReaderLine{"second-judging reader",
                   "512-17-stored.dat",
                   "twice",
                   "./rar.exe",
                   {"x", "move512.dat"},
                   "twice",
                   "question.mdb",
                   {"RAR=-p" + QString(kPassword)}},
        ReaderLine{"platform restore",
                   "move512.dat",
                   "",
                   "{app}/rar.exe",
                   {"x", "{app}/tmp/move512.dat", "{app}/tmp"},
                   "tmp",
                   "512/question.mdb"},
        ReaderLine{"item restore", "move512.dat", "tmp", "./rar.exe", {"x", "move512.dat"}, "tmp", "512/question.mdb"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores: "hand-in reader" becomes
      // "hand_in_reader".
      std::string name = info.param.caller;
      for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
      return name;
    });

// Folders are listed one by one because readTree and libraryRead report each as an entry of its
// own; 512_17/empty/ shows that a folder without files is packed too.
const Tree kAnswers = {
    {"512_17/", {}},
    {"512_17/W1/", {}},
    {"512_17/W1/report.docx", QByteArray(20000, 'r')},
    {"512_17/子目录/", {}},
    {"512_17/子目录/答案.txt", "答案"},
    {"512_17/empty/", {}},
    {"question.mdb", "database bytes"},
};

struct WriterLine {
  const char* caller;
  const char* workdir;
  const char* program;
};

class HandInWriters : public ::testing::TestWithParam<WriterLine> {};

// Packs two named root entries with the password in the environment, then reads the archive back
// through the library and through unrar, so that both have to agree with kAnswers.
TEST_P(HandInWriters, WriteTwoRootEntriesEncrypted) {
  const WriterLine& line = GetParam();
  QTemporaryDir root;
  const QString app = root.path();
  const QString work = app + "/" + line.workdir;
  copyFile(rarExe(), app + "/" + line.program);
  writeTree(work, kAnswers);
  // This file is not named on the command line; if the archiver packed the whole working folder,
  // it would turn up in the comparisons below.
  writeTree(work, {{"older-run.txt", "left over"}});

  const Result r = run(app + "/" + line.program, {"a", "512-17.dat", "512_17", "question.mdb"}, work, false,
                       {"RAR=-p" + QString(kPassword)});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains(kPassword));
  EXPECT_FALSE(r.err.contains(kPassword));

  int error = 0;
  EXPECT_EQ(describe(libraryRead(work + "/512-17.dat", kPassword, &error)), describe(kAnswers));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(describe(unrarTree(work + "/512-17.dat", kPassword)), describe(kAnswers));
  // the data needs the password, the names do not
  libraryRead(work + "/512-17.dat", QByteArray(), &error);
  EXPECT_NE(error, 0);
  // "lb" lists bare names and "-p-" suppresses the password prompt, so a name in the output was
  // readable without the password.
  const Result list = run("unrar", {"lb", "-p-", work + "/512-17.dat"}, work);
  EXPECT_TRUE(QString::fromUtf8(list.out).contains("512_17/子目录/答案.txt"));
}

INSTANTIATE_TEST_SUITE_P(Archiver, HandInWriters,
                         ::testing::Values(WriterLine{"platform", "redu/test1/TMP", "redu/rar.exe"},
                                           WriterLine{"item", "3301/test2/TMP", "3301/rar.exe"}),
                         [](const auto& info) { return std::string(info.param.caller); });

// The program lies one folder above the tree it packs. 512/CZKT/emptydir/ can come back only if it
// has an entry of its own.
TEST(ArchiverCommandLines, MovePackingKeepsFolderTreeWithoutPassword) {
  QTemporaryDir root;
  const QString app = root.path();
  copyFile(rarExe(), app + "/rar.exe");
  const Tree tree = {{"512/", {}},         {"512/question.mdb", "db"}, {"512/CZKT/", {}},
                     {"512/CZKT/W1/", {}}, {"512/CZKT/W1/a.txt", "a"}, {"512/CZKT/emptydir/", {}}};
  writeTree(app + "/tmp", tree);
  const Result r = run(app + "/rar.exe", {"a", "move512.dat", "512"}, app + "/tmp");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(describe(unrarTree(app + "/tmp/move512.dat", {})), describe(tree));
}

TEST(ArchiverCommandLines, ProblemReportUpdatesTheArchive) {
  QTemporaryDir root;
  const QString app = root.path() + "/app", reports = root.path() + "/reports";
  copyFile(rarExe(), app + "/rar.exe");
  const QString archive = reports + "/bak_12_34.dat";
  auto report = [&](const QString& dated, const Tree& tree) {
    writeTree(reports + "/" + dated, tree);
    // "-ep1" drops the path before the wildcard, so entries start at "vevezudirU/" and not at the
    // dated folder; otherwise two reports would never share a name. QProcess starts no shell, so
    // the "*" reaches the archiver as it is.
    return run(app + "/rar.exe", {"a", "-r", "-ep1", archive, reports + "/" + dated + "/*"}, root.path());
  };
  ASSERT_EQ(report("20261221101010", {{"vevezudirU/only-first.txt", "1"},
                                      {"vevezudirU/both.txt", "old"},
                                      {"CZKT/", {}},
                                      {"问题描述.txt", "first"}})
                .code,
            0);
  // The second report merges into the first: both.txt goes from "old" to "new", CZKT/W1/x.txt is
  // added, and only-first.txt stays although this report does not have it.
  ASSERT_EQ(
      report("20261221111111", {{"vevezudirU/both.txt", "new"}, {"CZKT/W1/x.txt", "x"}, {"问题描述.txt", "second"}})
          .code,
      0);
  int error = 0;
  const Tree expected = {{"vevezudirU/", {}},
                         {"vevezudirU/only-first.txt", "1"},
                         {"vevezudirU/both.txt", "new"},
                         {"CZKT/", {}},
                         {"CZKT/W1/", {}},
                         {"CZKT/W1/x.txt", "x"},
                         {"问题描述.txt", "second"}};
  EXPECT_EQ(describe(libraryRead(archive, {}, &error)), describe(expected));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(describe(unrarTree(archive, {})), describe(expected));
  // the update went through a new file: nothing else is left beside the archive
  EXPECT_EQ(QDir(reports).entryList(QDir::Files), QStringList{"bak_12_34.dat"});
}

}  // namespace
