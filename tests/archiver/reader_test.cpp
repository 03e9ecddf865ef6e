// "x" reads what the genuine archiver writes, leaves no output file of an entry that failed, and
// writes nothing outside its destination.
#include "archiver/rar5_format.h"
#include "archiver_support.h"
#include "platform/folder_depth.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace archtest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const QByteArray kPassword = "wirtobalex471639";

// An empty password leaves the switch out of our command line, while unrar gets "-p-".
struct FixtureCase {
  const char* file;
  QByteArray password;
};

class Fixtures : public ::testing::TestWithParam<FixtureCase> {};

// Extracts one fixture with both programs into separate folders and compares names, sizes and
// checksums, folders included.
TEST_P(Fixtures, ExtractLikeTheGenuineExtractor) {
  const FixtureCase& c = GetParam();
  QTemporaryDir ours, theirs;
  QStringList args{"x", fixture(c.file), ours.path()};
  // Index 1 puts the switch between the command and the archive name.
  if (!c.password.isEmpty()) args.insert(1, "-p" + c.password);
  const Result r = rar(args, ours.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  ASSERT_EQ(run("unrar", {"x", passwordSwitch(c.password), fixture(c.file), theirs.path() + "/"}, theirs.path()).code,
            0);
  EXPECT_EQ(describe(readTree(ours.path())), describe(readTree(theirs.path())));
  // Two empty trees would compare equal, so the result must also hold something.
  EXPECT_FALSE(readTree(ours.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Archiver, Fixtures,
                         ::testing::Values(FixtureCase{"512-17.dat", kPassword},
                                           FixtureCase{"512-17-stored.dat", kPassword}, FixtureCase{"move512.dat", {}},
                                           FixtureCase{"setup.rar", {}},
                                           FixtureCase{"rar4-encrypted-data.rar", "12345678"},
                                           FixtureCase{"rar4-encrypted-headers.rar", "12345678"},
                                           FixtureCase{"rar4-compressed.rar", {}}));

// Compares with fixed checksums, so it does not depend on unrar. Both fixtures must give the same
// four files, and the folder without files is checked separately because it has no content to sum.
TEST(ArchiverReader, HandInFixturesMatchTheirChecksums) {
  for (const char* file : {"512-17.dat", "512-17-stored.dat"}) {
    QTemporaryDir out;
    ASSERT_EQ(rar({"x", "-p" + kPassword, fixture(file)}, out.path()).code, 0);
    const std::map<QString, QByteArray> sums = {{"512_17/子目录/答案.txt", "53349299dd4a12d49d28216352377077"},
                                                {"512_17/W1/report.docx", "bd687ba5a4c6fc6fdeed23c786947613"},
                                                {"512_17/W1/notes.txt", "fe1978b9ff2711b1dba04f36295b8039"},
                                                {"question.mdb", "b3af003e6dac93cc1f3e9ce8ad756afe"}};
    for (const auto& [name, sum] : sums)
      EXPECT_EQ(md5Hex(readFile(out.path() + "/" + name)), sum) << file << " " << name.toStdString();
    EXPECT_TRUE(QFileInfo(out.path() + "/512_17/empty").isDir());
  }
}

// One expected failure with its exact exit code.
struct FailureCase {
  const char* file;
  const char* password;  // nullptr: no -p at all
  int code;
};

class WrongPasswords : public ::testing::TestWithParam<FailureCase> {};

// Without a password each fixture expects 11. With a wrong one the 512-17 fixtures expect 11 too,
// but the rar4 ones 3, because that format stores nothing to check a password against and the
// mistake shows only as damaged data.
TEST_P(WrongPasswords, FailWithoutOutputFiles) {
  const FailureCase& c = GetParam();
  QTemporaryDir out;
  QStringList args{"x", fixture(c.file)};
  if (c.password) args << QString("-p") + c.password;
  EXPECT_EQ(rar(args, out.path()).code, c.code);
  // Only files count here; folders made before the failure may stay.
  EXPECT_EQ(describe(regularFiles(out.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Archiver, WrongPasswords,
                         ::testing::Values(FailureCase{"512-17.dat", "wrong", 11},
                                           FailureCase{"512-17-stored.dat", "wrong", 11},
                                           FailureCase{"512-17.dat", nullptr, 11},
                                           FailureCase{"rar4-encrypted-data.rar", "wrong", 3},
                                           FailureCase{"rar4-encrypted-headers.rar", "wrong", 3},
                                           FailureCase{"rar4-encrypted-data.rar", nullptr, 11},
                                           FailureCase{"rar4-encrypted-headers.rar", nullptr, 11}));

// An empty password packs the tree without encryption.
struct DamageCase {
  const char* name;
  const char* password;
  const char* victim;  // the entry whose data gets a flipped byte
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

// Packs two files, flips one bit in the data of one, and expects the extraction to report it, drop
// that file and still deliver the other.
TEST_P(Damage, CrcErrorLeavesNoFileOfTheEntry) {
  const DamageCase& c = GetParam();
  QTemporaryDir root;
  const Tree tree = {{"d/victim.bin", QByteArray(5000, 'v')}, {"d/intact.txt", "intact"}};
  writeTree(root.path(), tree);
  QStringList args{"a", "arc.rar", "d"};
  if (*c.password) args.insert(1, QString("-p") + c.password);
  ASSERT_EQ(rar(args, root.path()).code, 0);
  QByteArray bytes = readFile(root.path() + "/arc.rar");
  // Finding the name in the raw bytes works with a password too, as long as only the data is
  // encrypted. A missing name gives -1 and stops at the next line.
  const qsizetype at = bytes.indexOf(c.victim);
  ASSERT_GT(at, 0);
  // The victim's 5000 bytes follow its header, so 2500 past the name lands about in their middle.
  // This needs data stored uncompressed: packed smaller, it would end before that offset. In the
  // plain case the flip turns a "v" (0x76) into "V" (0x56), leaving every length as it was.
  bytes[at + 2500] = static_cast<char>(bytes[at + 2500] ^ 0x20);  // inside the victim's data
  writeFile(root.path() + "/arc.rar", bytes);

  QTemporaryDir out;
  QStringList back{"x", root.path() + "/arc.rar"};
  if (*c.password) back << QString("-p") + c.password;
  EXPECT_EQ(rar(back, out.path()).code, 3);
  EXPECT_EQ(describe(regularFiles(out.path())), describe({{"d/intact.txt", "intact"}}));
}

INSTANTIATE_TEST_SUITE_P(Archiver, Damage,
                         ::testing::Values(DamageCase{"stored", "", "d/victim.bin"},
                                           DamageCase{"encrypted", "secret", "d/victim.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An archive no writer of ours would make, entry by entry.
struct Crafted {
  // The defaults make a plain 0644 file, so {"../x", "up"} is a complete entry; folders and links
  // pass their own mode.
  Crafted(std::string n, QByteArray c, std::uint32_t m = S_IFREG | 0644, std::string link = {})
      : name(std::move(n)), content(std::move(c)), mode(m), linkTarget(std::move(link)) {}
  std::string name;
  QByteArray content;
  std::uint32_t mode;
  std::string linkTarget;  // a symbolic link entry when set
};

// Builds the archive in memory: signature, main header, then each file header directly followed by
// its content, and the end header. Names go in unchecked, which is what lets a test write "../x"
// or the same name twice.
QByteArray craft(const std::vector<Crafted>& entries) {
  std::string out(rar5::kSignature, rar5::kSignatureSize);
  out += rar5::mainHeader();
  for (const Crafted& c : entries) {
    rar5::FileEntry e;
    e.name = c.name;
    e.directory = S_ISDIR(c.mode);
    // The content is stored as it is, so packed and unpacked size are equal.
    e.size = e.dataSize = static_cast<std::uint64_t>(c.content.size());
    e.mode = c.mode;
    e.mtime = 1000000000;
    // A correct checksum keeps damaged data from being the reason an entry is refused.
    e.crc = rar5::crc32(c.content.constData(), static_cast<std::size_t>(c.content.size()));
    if (!c.linkTarget.empty()) {
      std::string record;
      rar5::putVint(record, 0x05);  // redirection
      rar5::putVint(record, 1);     // Unix symbolic link
      rar5::putVint(record, 0);
      rar5::putVint(record, c.linkTarget.size());
      record += c.linkTarget;
      // The record is preceded by its own size, without the size field. For the target
      // "../outside" it has 4 one-byte numbers and 10 characters, so the size written is 14.
      rar5::putVint(e.extra, record.size());
      e.extra += record;
    }
    out += rar5::fileHeader(e);
    out.append(c.content.constData(), static_cast<std::size_t>(c.content.size()));
  }
  out += rar5::endHeader();
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// A file name of that many parts.
std::string nestedName(int parts) {
  // The file itself counts as a part: 3 gives "d/d/deep.txt", and 1 gives "deep.txt" alone.
  std::string name;
  for (int i = 1; i < parts; ++i) name += "d/";
  return name + "deep.txt";
}

// Entries of which at least one must be refused, since the test expects a nonzero exit code.
struct UnsafeCase {
  const char* name;
  std::vector<Crafted> entries;
  bool linkInDestination;  // dest/pre is a link to the outside folder before extraction
};

class UnsafeArchives : public ::testing::TestWithParam<UnsafeCase> {};

// Extracts into dest beside an empty folder called outside, then checks that folder, their parent
// and the links in dest for anything that got out.
TEST_P(UnsafeArchives, NothingLandsOutsideTheDestination) {
  const UnsafeCase& c = GetParam();
  QTemporaryDir root;
  const QString dest = root.path() + "/dest", outside = root.path() + "/outside";
  QDir().mkpath(dest);
  QDir().mkpath(outside);
  if (c.linkInDestination) {
    ASSERT_TRUE(QFile::link(outside, dest + "/pre"));
  }
  std::vector<Crafted> entries = c.entries;
  for (Crafted& e : entries) {
    // The temporary path is known only at run time, so "ABS" stands for the outside folder:
    // "ABS/abs.txt" becomes its full path followed by "/abs.txt".
    if (e.name.rfind("ABS", 0) == 0) e.name = (outside + e.name.substr(3).c_str()).toStdString();
  }
  // Coming last, this entry arrives only if the extraction goes on after a refused one.
  entries.push_back({"fine.txt", "fine"});
  writeFile(root.path() + "/arc.rar", craft(entries));

  const Result r = rar({"x", root.path() + "/arc.rar", dest + "/"}, root.path());
  EXPECT_NE(r.code, 0);
  // The limit shuts out 10 and 11, which other tests here expect for a name not found in the
  // archive and for a password failure.
  EXPECT_LE(r.code, 9);
  EXPECT_EQ(readFile(dest + "/fine.txt"), "fine");
  EXPECT_TRUE(QDir(outside).isEmpty()) << describe(readTree(outside));
  // An entry such as "../x" would land beside dest, so the parent must hold exactly what the test
  // put there.
  EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"arc.rar", "dest", "outside"}));
  for (const auto& [name, content] : readTree(dest)) {
    // "pre" is the test's own link; a link under any other name came from the archive.
    EXPECT_FALSE(QFileInfo(dest + "/" + name).isSymLink() && name != "pre") << name.toStdString();
  }
}

// link_entry brings its link along and then names a file beneath it, while link_on_disk meets a
// link that was there before; both would lead the second step out of dest. The parent row tries
// "..", also behind a folder and with backslashes.
INSTANTIATE_TEST_SUITE_P(
    Archiver, UnsafeArchives,
    ::testing::Values(
        UnsafeCase{"parent", {{"../x", "up"}, {"a/../../y", "up"}, {"sub\\..\\..\\z", "up"}}, false},
        UnsafeCase{"absolute", {{"ABS/abs.txt", "abs"}, {"C:/drive.txt", "drive"}}, false},
        UnsafeCase{"link_entry",
                   {{"evil", QByteArray(), S_IFLNK | 0777, "../outside"}, {"evil/x.txt", "through the link"}},
                   false},
        UnsafeCase{"link_on_disk", {{"pre/y.txt", "through the link"}}, true},
        // the folder walks could not clear it again
        UnsafeCase{"deeper_than_the_walks", {{nestedName(platform::kMaxFolderDepth + 1), "deep"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Names the extraction library may have cut (it hands out 1024 characters): whatever is written
// has its entry's whole name and content, as the genuine extractor writes it, and what is not
// written is reported. Two such names that agree in their first 1024 characters must not meet.
TEST(ArchiverReader, NamesLongerThanTheLibraryGives) {
  const std::string part(200, 'p');
  std::string prefix;
  for (int i = 0; i < 5; ++i) prefix += part + "/";  // 1005 characters
  // 1005 + 18 gives 1023 characters, which still fits in 1024 with a terminator. The next two have
  // 1005 + 31 = 1036 and differ only in the last one, so cut names would be identical and one file
  // would replace the other.
  const std::vector<Crafted> entries = {{prefix + std::string(18, 'x'), "1023 long"},
                                        {prefix + std::string(30, 'y') + "1", "one"},
                                        {prefix + std::string(30, 'y') + "2", "two"},
                                        {"fine.txt", "fine"}};
  QTemporaryDir root;
  writeFile(root.path() + "/arc.rar", craft(entries));
  QTemporaryDir ours, theirs;
  const Result r = rar({"x", root.path() + "/arc.rar", ours.path() + "/"}, root.path());
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  ASSERT_EQ(run("unrar", {"x", "-p-", root.path() + "/arc.rar", theirs.path() + "/"}, root.path()).code, 0);
  const Tree genuine = regularFiles(theirs.path());
  // Makes sure the reference is complete; otherwise a name missing there would look like an error
  // of ours.
  ASSERT_EQ(genuine.size(), entries.size());
  const Tree written = regularFiles(ours.path());
  // Walks only what was written, because a long name may be left out; the exit code 1 above is the
  // report of that. The two reads after the loop name the entries that have to arrive.
  for (const auto& [name, content] : written) {
    const auto found = genuine.find(name);
    EXPECT_TRUE(found != genuine.end() && found->second == content) << name.size() << " " << content.toStdString();
  }
  EXPECT_EQ(readFile(ours.path() + "/fine.txt"), "fine");
  EXPECT_EQ(readFile(ours.path() + "/" + QString::fromStdString(entries[0].name)), "1023 long");
}

// Entries come out without set-uid, set-gid and sticky bits, under the extracting user's umask.
TEST(ArchiverReader, ModesFollowTheUmask) {
  QTemporaryDir root;
  writeFile(root.path() + "/arc.rar", craft({{"open", "o", S_IFREG | 0777},
                                             {"setuid", "s", S_IFREG | 04755},
                                             {"sticky", "t", S_IFREG | 01777},
                                             {"private", "p", S_IFREG | 0600}}));
  // The umask belongs to the whole process and is inherited by the child, so it is set only around
  // the run and restored before any check can leave the test. With 027, 0777 becomes 0750; 04755
  // and 01777 lose their special bit and end at 0750 as well; 0600 has nothing to lose.
  const mode_t before = umask(027);
  const Result r = rar({"x", "arc.rar", "out/"}, root.path());
  umask(before);
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  for (const auto& [name, mode] :
       std::map<std::string, mode_t>{{"open", 0750}, {"setuid", 0750}, {"sticky", 0750}, {"private", 0600}}) {
    struct stat st {};
    ASSERT_EQ(stat((root.path() + "/out/" + name.c_str()).toLocal8Bit().constData(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// With no destination given, files land in the working folder, where the first entry has the
// archive's own name. It must be skipped with exit code 1, the archive left byte for byte the
// same, and the entry after it still written.
TEST(ArchiverReader, NeverOverwritesTheArchiveBeingRead) {
  QTemporaryDir root;
  const QByteArray bytes = craft({{"move512.dat", "inner"}, {"other.txt", "other"}});
  writeFile(root.path() + "/move512.dat", bytes);
  EXPECT_EQ(rar({"x", "move512.dat"}, root.path()).code, 1);
  EXPECT_EQ(readFile(root.path() + "/move512.dat"), bytes);
  EXPECT_EQ(readFile(root.path() + "/other.txt"), "other");
}

}  // namespace

namespace {

// Neither new nor new/deeper exists beforehand, so both levels have to be made.
TEST(ArchiverReader, CreatesADestinationEndingWithASeparator) {
  QTemporaryDir root;
  writeFile(root.path() + "/arc.rar", craft({{"a.txt", "a"}}));
  EXPECT_EQ(rar({"x", "arc.rar", "new/deeper/"}, root.path()).code, 0);
  EXPECT_EQ(readFile(root.path() + "/new/deeper/a.txt"), "a");
  // without the separator a name that is no folder is a file to pick from the archive
  EXPECT_EQ(rar({"x", "arc.rar", "other"}, root.path()).code, 10);
  EXPECT_FALSE(QFileInfo::exists(root.path() + "/other"));
}

}  // namespace

namespace {

// What lies at an entry's target before the extraction: a file is replaced (a read-only one too,
// and one with a second name elsewhere only by its name here), a link (to something or to
// nothing) and a folder stay as they are, and no temporary file is left behind.
void expectTargetsThatAreThereAlready(const QString& root) {
  const QString dest = root + "/dest", outside = root + "/outside";
  // Makes dest as well, and puts a folder where the archive has a file entry.
  QDir().mkpath(dest + "/folder.txt");
  QDir().mkpath(outside);
  writeFile(dest + "/file.txt", "old");
  writeFile(dest + "/readonly.txt", "old");
  ASSERT_TRUE(QFile::setPermissions(dest + "/readonly.txt", QFile::ReadOwner | QFile::ReadGroup));
  writeFile(outside + "/victim.txt", "victim");
  ASSERT_TRUE(QFile::link(outside + "/victim.txt", dest + "/link.txt"));
  ASSERT_TRUE(QFile::link(outside + "/nothing.txt", dest + "/dangling.txt"));
  writeFile(outside + "/shared.txt", "shared");
  // A second name for the same file: writing into hard.txt would change shared.txt too, whereas
  // putting a new file under that name leaves it alone.
  ASSERT_EQ(
      ::link(QFile::encodeName(outside + "/shared.txt").constData(), QFile::encodeName(dest + "/hard.txt").constData()),
      0);
  writeFile(root + "/arc.rar", craft({{"file.txt", "new"},
                                      {"readonly.txt", "new"},
                                      {"hard.txt", "new"},
                                      {"link.txt", "through"},
                                      {"dangling.txt", "through"},
                                      {"folder.txt", "over"},
                                      {"fine.txt", "fine"}}));

  const Result r = rar({"x", root + "/arc.rar", dest + "/"}, root);
  // The two links and the folder are refused, the other four entries are written, and the exit
  // code still has to report the refusals.
  EXPECT_EQ(r.code, 9) << r.err.toStdString();
  // Also shows that nothing.txt was not created through the dangling link.
  EXPECT_EQ(describe(regularFiles(outside)), describe({{"shared.txt", "shared"}, {"victim.txt", "victim"}}));
  EXPECT_EQ(readFile(dest + "/file.txt"), "new");
  EXPECT_EQ(readFile(dest + "/readonly.txt"), "new");
  EXPECT_EQ(readFile(dest + "/hard.txt"), "new");
  EXPECT_EQ(readFile(dest + "/fine.txt"), "fine");
  EXPECT_EQ(QFileInfo(dest + "/link.txt").symLinkTarget(), outside + "/victim.txt");
  EXPECT_EQ(QFileInfo(dest + "/dangling.txt").symLinkTarget(), outside + "/nothing.txt");
  EXPECT_TRUE(QFileInfo(dest + "/folder.txt").isDir());
  // The exact list would reveal a leftover temporary file, hidden ones included. QDir::System is
  // needed because Qt leaves out links to nothing without it.
  EXPECT_EQ(
      QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
      (QStringList{"dangling.txt", "file.txt", "fine.txt", "folder.txt", "hard.txt", "link.txt", "readonly.txt"}));
}

TEST(ArchiverReader, TargetsThatAreThereAlready) {
  QTemporaryDir root;
  expectTargetsThatAreThereAlready(root.path());
}

// The same on a FUSE mount, which refuses the rename that never replaces: each target is looked
// at before the plain rename.
TEST(ArchiverReader, TargetsThatAreThereAlreadyOnFuse) {
  testsupport::FuseMount mount;
  // Without the mount the same checks would say nothing about this case, so the test stops here.
  ASSERT_TRUE(mount.mounted());
  expectTargetsThatAreThereAlready(mount.view());
}

// Entries that go back and forth between folders, folder entries after their files, and a path
// deeper than the folders the extraction keeps open.
TEST(ArchiverReader, EntriesInAnyFolderOrder) {
  // Puts "f" and "g" 80 folders down, with an entry of another folder between them, so that the
  // path has to be found a second time.
  std::string deep;
  for (int i = 0; i < 80; ++i) deep += "d/";
  const std::vector<Crafted> entries = {{"a/1", "a1"},
                                        {"b/1", "b1"},
                                        {"a/2", "a2"},
                                        {"a/b/c/1", "c1"},
                                        {"a/b/d/1", "d1"},
                                        {"a/b/c/2", "c2"},
                                        {deep + "f", "f"},
                                        {"b/2", "b2"},
                                        {deep + "g", "g"},
                                        {"a/b", {}, S_IFDIR | 0750},
                                        {"a", {}, S_IFDIR | 0750},
                                        {"top", "top"}};
  QTemporaryDir root;
  writeFile(root.path() + "/arc.rar", craft(entries));
  const Result r = rar({"x", "arc.rar", "out/"}, root.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  Tree expected;
  // regularFiles leaves folders out, so their entries are left out here too and checked by mode
  // below.
  for (const Crafted& e : entries)
    if (!S_ISDIR(e.mode)) expected[QString::fromStdString(e.name)] = e.content;
  EXPECT_EQ(describe(regularFiles(root.path() + "/out")), describe(expected));
  // Both folders were first made for the files in them; their own entries come later and must
  // still set 0750.
  for (const char* folder : {"a", "a/b"}) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(root.path() + "/out/" + folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << folder;
  }
}

// Archives no writer of ours makes, extracted as the genuine extractor extracts them when it
// replaces what is there: the same files with the same content.
struct LikeGenuineCase {
  const char* name;
  std::vector<Crafted> entries;
};

class LikeTheGenuineExtractor : public ::testing::TestWithParam<LikeGenuineCase> {};

// Modes are not compared, since describe shows only name, size and checksum.
TEST_P(LikeTheGenuineExtractor, SameFilesAndContent) {
  QTemporaryDir root, ours, theirs;
  writeFile(root.path() + "/arc.rar", craft(GetParam().entries));
  const Result r = rar({"x", root.path() + "/arc.rar", ours.path() + "/"}, root.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // "-o+" overwrites without asking, so the last entry of a name wins: same_name_twice ends with
  // a/x holding "third".
  const Result u = run("unrar", {"x", "-o+", "-p-", root.path() + "/arc.rar", theirs.path() + "/"}, root.path());
  ASSERT_EQ(u.code, 0) << u.out.toStdString();
  EXPECT_EQ(describe(readTree(ours.path())), describe(readTree(theirs.path())));
}

// In the last case nestedName(63) and nestedName(66) serve as folders, so "deep.txt" is a folder
// there, while nestedName(70) is a file that has a neighbour ending in ".2" and is replaced at the
// end.
INSTANTIATE_TEST_SUITE_P(
    Archiver, LikeTheGenuineExtractor,
    ::testing::Values(
        LikeGenuineCase{"same_name_twice", {{"a/x", "first"}, {"b/y", "y"}, {"a/x", "second"}, {"a/x", "third"}}},
        LikeGenuineCase{"names_differing_in_case", {{"Dir/x", "upper"}, {"dir/x", "lower"}, {"Dir/X", "both"}}},
        LikeGenuineCase{"folders_out_of_order",
                        {{"a/b/x", "x"}, {"c/y", "y"}, {"a/b/z", "z"}, {"a/b", {}, S_IFDIR | 0755}, {"c/d/e/f", "f"}}},
        LikeGenuineCase{"folder_entry_twice",
                        {{"a", {}, S_IFDIR | 0755}, {"a/x", "x"}, {"a", {}, S_IFDIR | 0700}, {"a/y", "y"}}},
        LikeGenuineCase{"empty_files_and_folders", {{"e/empty", {}}, {"e/f", {}, S_IFDIR | 0755}, {"top", {}}}},
        LikeGenuineCase{"odd_names", {{"a/./b", "b"}, {"./c", "c"}, {"d//e", "e"}, {"sp ace/x", "x"}}},
        // branching above and below the last folder the extraction keeps open
        LikeGenuineCase{"past_the_kept_folders",
                        {{nestedName(70), "70"},
                         {nestedName(63) + "/e/y", "63"},
                         {nestedName(70) + ".2", "70 again"},
                         {nestedName(66) + "/w/q", "66"},
                         {nestedName(70), "70 replaced"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program swaps a folder of the last entry for a link to the outside while the extraction
// runs (just after the folder's first file is in place): the folders kept open for the next
// entries are the ones the extraction made, so nothing goes through the link.
TEST(ArchiverReader, FolderSwappedForALinkWhileExtracting) {
  QTemporaryDir root;
  const QString dest = root.path() + "/dest", outside = root.path() + "/outside";
  QDir().mkpath(outside);
  // The folder has to exist before the program starts, so that the watch can be set on it without
  // missing the first file.
  QDir().mkpath(dest + "/a/b");
  writeFile(root.path() + "/arc.rar", craft({{"a/b/first", "first"},
                                             {"a/b/big", QByteArray(16 << 20, 'b')},
                                             {"a/b/last", "last"},
                                             {"a/c/other", "other"}}));
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_MOVED_TO reports a name arriving by rename, which is how a finished file gets its final
  // name.
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dest + "/a/b").constData(), IN_MOVED_TO), 0);
  bool swapped = false;
  std::thread racer([&] {
    pollfd p{watch, POLLIN, 0};
    // Gives up after 30 seconds, so join() cannot hang when no file arrives; swapped then stays
    // false and the test fails.
    if (poll(&p, 1, 30000) != 1) return;
    // The link can take the name only after the real folder has moved aside, hence the order.
    swapped =
        ::rename(QFile::encodeName(dest + "/a").constData(), QFile::encodeName(dest + "/aside").constData()) == 0 &&
        QFile::link(outside, dest + "/a");
  });
  const Result r = rar({"x", root.path() + "/arc.rar", dest + "/"}, root.path());
  // Joining comes before swapped is read, so the thread's write is complete and visible.
  racer.join();
  ::close(watch);
  ASSERT_TRUE(swapped);
  EXPECT_LE(r.code, 1) << r.err.toStdString();
  EXPECT_TRUE(QDir(outside).isEmpty()) << describe(readTree(outside));
  EXPECT_EQ(QFileInfo(dest + "/a").symLinkTarget(), outside);
  // The first file moved along with its folder, so it is found under the new name.
  EXPECT_EQ(readFile(dest + "/aside/b/first"), "first");
  for (const auto& [name, content] : readTree(dest + "/aside"))
    EXPECT_FALSE(name.contains(".rartmp")) << name.toStdString();
}

// A file costs one open, at most one look at its target and one rename; a folder is opened once
// for all its files. Counted from the system calls, where strace can trace, against an archive of
// one file, which costs what the program's start costs.
TEST(ArchiverReader, SystemCallsPerFile) {
  // A trial run on "true" finds out whether strace is installed and allowed to trace; if not, the
  // test is skipped.
  if (run("strace", {"-o", "/dev/null", "true"}, QDir::tempPath()).code != 0)
    GTEST_SKIP() << "strace cannot trace here";
  struct Calls {
    int opens = 0, stats = 0, renames = 0;
  };
  // Packs folders × files small entries, extracts them under strace and adds up the calls by kind.
  auto extract = [](int folders, int files) {
    std::vector<Crafted> entries;
    for (int f = 0; f < folders; ++f)
      for (int n = 0; n < files; ++n)
        entries.push_back({"top/f" + std::to_string(f) + "/" + std::to_string(n), QByteArray::number(n)});
    QTemporaryDir root;
    writeFile(root.path() + "/arc.rar", craft(entries));
    // "-c" prints a summary table in place of each call, "-f" includes child processes, and "-U"
    // fixes the columns as name, calls and errors, the order in which they are read below.
    const Result r = run(
        "strace",
        {"-f", "-c", "-U", "name,calls,errors", "-o", "calls.txt", "-e",
         "trace=open,openat,stat,lstat,newfstatat,statx,rename,renameat,renameat2", rarExe(), "x", "arc.rar", "out/"},
        root.path());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(regularFiles(root.path() + "/out").size(), static_cast<std::size_t>(folders * files));
    Calls calls;
    for (const QByteArray& line : readFile(root.path() + "/calls.txt").split('\n')) {
      const QList<QByteArray> fields = line.simplified().split(' ');
      if (fields.size() < 2) continue;
      // The errors column is blank when there are none: "openat 40 3" counts 37 opens, "openat 40"
      // counts 40. The heading and ruler lines match none of the names below.
      const int count = fields[1].toInt(), failed = fields.size() > 2 ? fields[2].toInt() : 0;
      // a folder that is not there yet is looked for before it is made
      if (fields[0].startsWith("open")) calls.opens += count - failed;
      if (fields[0].contains("stat")) calls.stats += count;
      if (fields[0].startsWith("rename")) calls.renames += count;
    }
    return calls;
  };
  // The large archive has 20 × 25 = 500 files in 20 folders, which is 499 files and 19 folders
  // more than the small one. Subtracting the small run removes the cost of starting the program,
  // leaving at most one open and one look for each extra file and folder.
  const Calls one = extract(1, 1), many = extract(20, 25);
  EXPECT_EQ(one.renames, 1);
  EXPECT_EQ(many.renames, 500);
  EXPECT_LE(many.opens - one.opens, 499 + 19);
  EXPECT_LE(many.stats - one.stats, 499 + 19);
}

}  // namespace
