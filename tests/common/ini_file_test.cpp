#include "common/ini_file.h"
#include "platform/gbk.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/temp_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Module1::ReadIniValue;
using Module1::WriteIniValue;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
QByteArray gbk(const char* utf8) { return platform::gbk::encodeLossy(QString::fromUtf8(utf8)); }
}  // namespace

class Ini : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString file = dir.path() + "/client.ini";
};

TEST_F(Ini, ReadsByRulesOfTheProfileRoutines) {
  writeFile(file, gbk("; comment\r\n[other]\r\nserver=wrong\r\n[InitInfo]\r\n  Server =  http://h/  \r\n"
                      "empty=\r\nname=张三\r\nnoequals\r\ncr=a b \rhidden=1\r\n[initInfo]\r\nlater=x\r\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"initInfo", "server", "http://h/"},
      {"INITINFO", "SERVER", "http://h/"},
      {"initInfo", "empty", ""},
      {"initInfo", "missing", ""},
      {"nosuch", "server", ""},
      {"initInfo", "name", "张三"},
      {"other", "server", "wrong"},
      {"initInfo", "later", ""},  // only the first section of a name counts
      {"initInfo", "cr", "a b"},
      {"initInfo", "hidden", ""},  // a lone carriage return ends the value
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadIniValue(file, c.section, c.key), QString::fromUtf8(c.value)) << c.section << "/" << c.key;
  EXPECT_EQ(ReadIniValue(dir.path() + "/missing.ini", "initInfo", "server"), "");
}

// A section name with a character whose second byte in GBK is "]" (篯: BA 5D) reads and writes
// as one name.
TEST_F(Ini, SectionNamesWithABracketAsSecondByte) {
  ASSERT_EQ(gbk("篯"), QByteArray("\xba\x5d"));
  writeFile(file, gbk("[a篯b]\r\nk=1\r\n[a]\r\nk=2\r\n"));
  EXPECT_EQ(ReadIniValue(file, QString::fromUtf8("a篯b"), "k"), "1");
  EXPECT_EQ(ReadIniValue(file, "a", "k"), "2");
  ASSERT_TRUE(common::ini::writeValue(file, QString::fromUtf8("x篯"), "k", "3", 255));
  EXPECT_EQ(ReadIniValue(file, QString::fromUtf8("x篯"), "k"), "3");
  EXPECT_EQ(ReadIniValue(file, "x", "k"), "");
}

TEST_F(Ini, ReadLimitIs255BytesWithoutSplittingACharacter) {
  const QByteArray exact(255, 'a');
  const QByteArray longer(300, 'b');
  QByteArray chinese = QByteArray(254, 'c') + gbk("中");  // 256 bytes: the last character would split
  writeFile(file, "[s]\nexact=" + exact + "\nlonger=" + longer + "\nchinese=" + chinese + "\n");
  EXPECT_EQ(ReadIniValue(file, "s", "exact"), QString(exact));
  EXPECT_EQ(ReadIniValue(file, "s", "longer"), QString(longer.left(255)));
  EXPECT_EQ(ReadIniValue(file, "s", "chinese"), QString(QByteArray(254, 'c')));
}

TEST_F(Ini, WriteKeepsEveryOtherLineByteForByte) {
  const QByteArray before =
      gbk("; 注释 line\r\n[initInfo]\r\nserver = http://old/\r\nproid=7\r\n\r\n[other]\r\nk=v\r\n");
  writeFile(file, before);
  ASSERT_TRUE(WriteIniValue(file, "INITINFO", "Server", QStringLiteral("http://新/")));
  EXPECT_EQ(readFile(file),
            gbk("; 注释 line\r\n[initInfo]\r\nserver =http://新/\r\nproid=7\r\n\r\n[other]\r\nk=v\r\n"));
  EXPECT_EQ(ReadIniValue(file, "initInfo", "server"), QStringLiteral("http://新/"));
}

TEST_F(Ini, WriteAddsKeysAndSections) {
  writeFile(file, "[initInfo]\r\nproid=7\r\n\r\n[other]\r\nk=v\r\n");
  ASSERT_TRUE(WriteIniValue(file, "initInfo", "unitno", "12"));
  ASSERT_TRUE(WriteIniValue(file, "new", "a", "b"));
  EXPECT_EQ(readFile(file), QByteArray("[initInfo]\r\nproid=7\r\nunitno=12\r\n\r\n[other]\r\nk=v\r\n[new]\r\na=b\r\n"));
  // An empty value leaves the key present and empty.
  ASSERT_TRUE(WriteIniValue(file, "initInfo", "proid", ""));
  EXPECT_TRUE(readFile(file).contains("\r\nproid=\r\n"));
  EXPECT_EQ(ReadIniValue(file, "initInfo", "proid"), "");
}

// Inputs the fuzzing found: each write must read back and leave the other lines as they were.
TEST_F(Ini, WrittenKeysReadBackWhateverTheNamesAndLineEnds) {
  struct Case {
    const char* name;
    QByteArray before;
    const char* section;
    const char* key;
    QByteArray after;
  };
  const Case cases[] = {
      {"blanks around the names", "[initInfo]\r\nunitno=1\r\n", " initInfo ", " unitno ", "[initInfo]\r\nunitno=2\r\n"},
      {"blanks around a new key", "[initInfo]\r\n", "initInfo", "\tproid ", "[initInfo]\r\nproid=2\r\n"},
      {"last line ends in a bare CR", "[initInfo]\r\nserver=h\r", "initInfo", "proid",
       "[initInfo]\r\nserver=h\r\nproid=2\r\n"},
      {"new section after a bare CR", "k=v\r", "new", "a", "k=v\r\n[new]\r\na=2\r\n"},
  };
  for (const Case& c : cases) {
    writeFile(file, c.before);
    ASSERT_TRUE(WriteIniValue(file, c.section, c.key, "2")) << c.name;
    EXPECT_EQ(readFile(file), c.after) << c.name;
    EXPECT_EQ(ReadIniValue(file, c.section, c.key), "2") << c.name;
  }
  // A key line starting with a bracket would read back as a section header.
  writeFile(file, "[initInfo]\r\nproid=1\r\n");
  EXPECT_FALSE(WriteIniValue(file, "initInfo", " [evil", "x]"));
  EXPECT_EQ(readFile(file), QByteArray("[initInfo]\r\nproid=1\r\n"));
}

TEST_F(Ini, WriteRefusals) {
  EXPECT_FALSE(WriteIniValue(file, "initInfo", "proid", "1"));
  EXPECT_FALSE(QFileInfo::exists(file));  // a missing file stays missing
  writeFile(file, "[initInfo]\nproid=1\n");
  EXPECT_FALSE(WriteIniValue(file, "initInfo", "proid", "1\r\n[evil]"));
  EXPECT_FALSE(WriteIniValue(file, "initInfo", "proid", QString("a") + QChar(0) + "b"));
  EXPECT_EQ(readFile(file), QByteArray("[initInfo]\nproid=1\n"));
  chmod(file.toLocal8Bit().constData(), 0444);  // read-only, also for root
  EXPECT_FALSE(WriteIniValue(file, "initInfo", "proid", "2"));
  EXPECT_EQ(ReadIniValue(file, "initInfo", "proid"), "1");
}

TEST_F(Ini, WriteCutsAt256CharactersAndKeepsTheMode) {
  writeFile(file, "[s]\n");
  chmod(file.toLocal8Bit().constData(), 0640);
  ASSERT_TRUE(WriteIniValue(file, "s", "k", QString(300, 'x')));
  EXPECT_TRUE(readFile(file).contains("k=" + QByteArray(256, 'x') + "\n"));
  EXPECT_FALSE(readFile(file).contains(QByteArray(257, 'x')));
  struct stat st;
  stat(file.toLocal8Bit().constData(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A value cut exactly at 255 GBK bytes reads back whole.
  const QString value = QString(127, QChar(0x4E2D)) + "a";  // 127 * 2 + 1 = 255 bytes
  ASSERT_TRUE(WriteIniValue(file, "s", "k", value));
  EXPECT_EQ(ReadIniValue(file, "s", "k"), value);
}

// Runs in a process of its own, started by the test below: writes the file again and again.
TEST(IniWriterInside, WritesUntilKilled) {
  const QString file = qEnvironmentVariable("EW_INI_WRITE_LOOP");
  if (file.isEmpty()) GTEST_SKIP() << "started by Ini.KilledWriterLeavesNoCopyBehind";
  for (int i = 0;; ++i) common::ini::writeValue(file, "settings", "DatabasePassword", QString("secret%1").arg(i), 4096);
}

// A writer killed while it writes the new content leaves the file as it was or as it became,
// and no other copy of it, under any name.
TEST_F(Ini, KilledWriterLeavesNoCopyBehind) {
  // Large enough that writing it takes a while.
  writeFile(file, "[settings]\r\nDatabasePassword=secret\r\n" + QByteArray(8 << 20, ';') + "\r\n");
  chmod(file.toLocal8Bit().constData(), 0600);
  for (int round = 0; round < 3; ++round) {
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("EW_INI_WRITE_LOOP", file);
    writer.setProcessEnvironment(env);
    writer.setWorkingDirectory(dir.path());
    writer.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=IniWriterInside.*"});
    ASSERT_TRUE(writer.waitForStarted());
    // Killed as soon as it holds a file of the folder open, other than the file itself.
    const QByteArray fds = QByteArray("/proc/") + QByteArray::number(writer.processId()) + "/fd";
    const QByteArray inside = QFile::encodeName(dir.path()) + '/', self = QFile::encodeName(file);
    bool caught = false;
    for (int pass = 0; pass < 1000000 && !caught && writer.state() == QProcess::Running; ++pass) {
      DIR* d = ::opendir(fds.constData());
      if (!d) continue;
      while (const dirent* e = ::readdir(d)) {
        char target[4096];
        const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
        const QByteArray t(target, n > 0 ? n : 0);
        if (t.startsWith(inside) && t != self) {
          ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
          caught = true;
          break;
        }
      }
      ::closedir(d);
    }
    ASSERT_TRUE(caught);
    writer.waitForFinished();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"client.ini"})
        << round;
    EXPECT_TRUE(ReadIniValue(file, "settings", "DatabasePassword").startsWith("secret"));
  }
}

// On a mount where stat answers from a cache, another client's change is read at once, even one
// of the same size that puts the old modification time back.
TEST(IniOnFuse, AnotherClientsChangeIsReadAtOnce) {
  testsupport::FuseMount mount;
  ASSERT_TRUE(mount.mounted());
  const QString own = mount.own() + "/client.ini", old = mount.own() + "/old";
  writeFile(own, "[Client]\r\nServer=10.0.0.1\r\n");
  ASSERT_EQ(
      std::system(
          ("touch -d '2020-01-01' '" + QFile::encodeName(own) + "' '" + QFile::encodeName(old) + "'").constData()),
      0);
  // Past the time in which a read compares the bytes anyway, the file being just written.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(common::ini::readValue(mount.view() + "/client.ini", "Client", "Server", 255), "10.0.0.1");
  EXPECT_EQ(common::ini::readValue(mount.view() + "/client.ini", "Client", "Server", 255), "10.0.0.1");
  writeFile(own, "[Client]\r\nServer=10.0.0.2\r\n");
  ASSERT_EQ(std::system(("touch -r '" + QFile::encodeName(old) + "' '" + QFile::encodeName(own) + "'").constData()), 0);
  EXPECT_EQ(common::ini::readValue(mount.view() + "/client.ini", "Client", "Server", 255), "10.0.0.2");
}

// On a local disk and on tmpfs, where values are kept between reads, another program's change is
// read at the next call: just after the file was written and long after, whatever the change keeps
// of the file's size, inode and times.
TEST(IniChangedByAnotherProgram, NextReadHasTheNewValue) {
  struct Change {
    const char* name;
    const char* setup;   // before the first read; $F the file, $N the new bytes, $D the folder
    const char* script;  // the change
  };
  const Change changes[] = {
      {"rewritten in place", "", R"(cat "$N" > "$F")"},
      {"rewritten in place, the old time put back", "",
       R"(touch -r "$F" "$D/old" && cat "$N" > "$F" && touch -r "$D/old" "$F")"},
      {"bytes written over, the old time put back", "",
       R"(touch -r "$F" "$D/old" && dd if="$N" of="$F" conv=notrunc status=none && touch -r "$D/old" "$F")"},
      {"renamed over by a file with the old times", "",
       R"(cp "$N" "$D/moved" && touch -r "$F" "$D/moved" && mv "$D/moved" "$F")"},
      {"removed and made anew with the old times", "",
       R"(touch -r "$F" "$D/old" && rm "$F" && cat "$N" > "$F" && touch -r "$D/old" "$F")"},
      {"written through a hard link", R"(ln "$F" "$D/link")", R"(cat "$N" > "$D/link" && touch -r "$D/old" "$F")"},
  };
  auto shell = [](const char* script, const QString& folder) {
    ::setenv("D", QFile::encodeName(folder).constData(), 1);
    ::setenv("F", QFile::encodeName(folder + "/client.ini").constData(), 1);
    ::setenv("N", QFile::encodeName(folder + "/new").constData(), 1);
    return std::system(script) == 0;
  };
  QTemporaryDir disk, shm(QStringLiteral("/dev/shm/ini-change-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  for (const QTemporaryDir* base : {&disk, &shm})
    for (bool settled : {false, true}) {
      QStringList folders;
      for (const Change& c : changes) {
        const QString d = base->path() + '/' + QString::number(folders.size()) + (settled ? "s" : "");
        ASSERT_TRUE(QDir().mkdir(d));
        writeFile(d + "/client.ini", "[Client]\r\nServer=10.0.0.1\r\n");
        writeFile(d + "/new", "[Client]\r\nServer=10.0.0.2\r\n");
        ASSERT_TRUE(shell("touch -r \"$F\" \"$D/old\"", d));
        ASSERT_TRUE(shell(c.setup, d));
        folders << d;
      }
      // Past the time in which a read compares the bytes anyway.
      if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (const QString& d : folders)
        for (int i = 0; i < 2; ++i)
          ASSERT_EQ(common::ini::readValue(d + "/client.ini", "Client", "Server", 255), "10.0.0.1");
      for (int i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(std::string(changes[i].name) + (settled ? ", long after a change" : ", just after a change") +
                     (base == &shm ? ", tmpfs" : ", local disk"));
        ASSERT_TRUE(shell(changes[i].script, folders[i]));
        EXPECT_EQ(common::ini::readValue(folders[i] + "/client.ini", "Client", "Server", 255), "10.0.0.2");
      }
    }
}
