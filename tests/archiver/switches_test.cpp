// The command line: switches anywhere until "--", errors with the archiver's exit codes, and an
// archive left alone (or not made) when the run fails.
#include "archiver_support.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace archtest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The exit code and the archive's content are checked apart, since a run can end with a non-zero
// code and still have to leave an archive: some_missing_files expects code 1 and the entry f.txt.
struct LineCase {
  const char* name;
  QStringList args;
  int code;
  QStringList entries;  // what arc.rar holds afterwards; empty: no arc.rar
};

class Switches : public ::testing::TestWithParam<LineCase> {};

TEST_P(Switches, ExitCodeAndArchive) {
  const LineCase& c = GetParam();
  QTemporaryDir root;
  writeFile(root.path() + "/f.txt", "f");
  // The leading dash makes this name look like a switch; behind "--" it has to be added as a file,
  // which the end_of_switches case checks.
  writeFile(root.path() + "/-f.txt", "dash");
  writeFile(root.path() + "/notrar.dat", "plain text");
  const Result r = rar(c.args, root.path());
  EXPECT_EQ(r.code, c.code) << r.err.toStdString();
  EXPECT_EQ(readFile(root.path() + "/notrar.dat"), "plain text");
  // Without QDir::Hidden a leftover whose name starts with a dot would go unnoticed.
  EXPECT_TRUE(QDir(root.path()).entryList({"*rartmp*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  const QString archive = root.path() + "/arc.rar";
  if (c.entries.isEmpty()) {
    EXPECT_FALSE(QFile::exists(archive));
    return;
  }
  int error = 0;
  QStringList names;
  for (const auto& [name, content] : libraryRead(archive, "pw", &error)) names << name;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(names, c.entries);
}

// The codes tell a wrong command line (7) from one that finds nothing to work on (10), a partial
// success (1) and a target that is no archive (2). Each name becomes part of a test name, so it
// must be unique here and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Archiver, Switches,
    ::testing::Values(LineCase{"no_arguments", {}, 7, {}}, LineCase{"unknown_command", {"t", "arc.rar"}, 7, {}},
                      LineCase{"unknown_switch", {"a", "-zz", "arc.rar", "f.txt"}, 7, {}},
                      LineCase{"password_switch_without_password", {"a", "-p", "arc.rar", "f.txt"}, 7, {}},
                      LineCase{"nothing_to_add", {"a", "arc.rar"}, 10, {}},
                      LineCase{"only_missing_files", {"a", "arc.rar", "missing.txt"}, 10, {}},
                      LineCase{"some_missing_files", {"a", "arc.rar", "f.txt", "missing.txt"}, 1, {"f.txt"}},
                      LineCase{"update_of_a_non_archive", {"a", "notrar.dat", "f.txt"}, 2, {}},
                      LineCase{"missing_archive", {"x", "missing.rar"}, 10, {}},
                      LineCase{"switches_anywhere", {"-y", "a", "arc.rar", "f.txt", "-ppw", "-r"}, 0, {"f.txt"}},
                      LineCase{"end_of_switches", {"a", "arc.rar", "--", "-f.txt"}, 0, {"-f.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DefaultsCase {
  const char* name;
  const char* variable;  // the RAR environment variable
  QStringList args;
  int code;
  const char* password;  // what opens arc.rar; nullptr: no arc.rar
};

class DefaultSwitches : public ::testing::TestWithParam<DefaultsCase> {};

// The RAR variable holds switches that count before the command line's.
TEST_P(DefaultSwitches, ComeBeforeTheCommandLine) {
  const DefaultsCase& c = GetParam();
  QTemporaryDir root;
  writeFile(root.path() + "/f.txt", "f");
  const Result r = run(rarExe(), c.args, root.path(), false, {QStringLiteral("RAR=") + QString::fromUtf8(c.variable)});
  EXPECT_EQ(r.code, c.code) << r.err.toStdString();
  const QString archive = root.path() + "/arc.rar";
  // Null and empty differ: null means that no archive may exist, empty means an archive that opens
  // without a password.
  if (!c.password) {
    EXPECT_FALSE(QFile::exists(archive));
    return;
  }
  int error = 0;
  const Tree opened = libraryRead(archive, c.password, &error);
  EXPECT_EQ(error, 0);
  // The count check turns a missing entry into an empty value, so the comparison fails instead of
  // at() being called with an unknown key.
  EXPECT_EQ(opened.count("f.txt") ? opened.at("f.txt") : QByteArray(), "f");
  if (*c.password) {
    libraryRead(archive, "wrong", &error);
    EXPECT_NE(error, 0);  // encrypted with that password and no other
  }
}

// The later password switch wins: RAR=-pother followed by -ppw gives an archive that opens with
// pw, and -p- after RAR=-ppw gives one without a password. Extra blanks between switches don't
// matter, and quotes keep a blank inside one. A word that is no switch ends the run with 7, though
// the same command line succeeds with an empty variable.
INSTANTIATE_TEST_SUITE_P(
    Archiver, DefaultSwitches,
    ::testing::Values(DefaultsCase{"password", "-ppw", {"a", "arc.rar", "f.txt"}, 0, "pw"},
                      DefaultsCase{"with_others", " -y  -ppw ", {"a", "arc.rar", "f.txt"}, 0, "pw"},
                      DefaultsCase{"quoted_blank", "\"-ptwo words\"", {"a", "arc.rar", "f.txt"}, 0, "two words"},
                      DefaultsCase{"overridden", "-pother", {"a", "-ppw", "arc.rar", "f.txt"}, 0, "pw"},
                      DefaultsCase{"overridden_by_none", "-ppw", {"a", "-p-", "arc.rar", "f.txt"}, 0, ""},
                      DefaultsCase{"empty", "", {"a", "arc.rar", "f.txt"}, 0, ""},
                      DefaultsCase{"not_a_switch", "arc2.rar", {"a", "arc.rar", "f.txt"}, 7, nullptr},
                      DefaultsCase{"unknown_switch", "-zz", {"a", "arc.rar", "f.txt"}, 7, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
