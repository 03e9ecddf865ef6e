// The problem-data report: folders beside the installation, the archive and the upload.
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/shell_files.h"
#include "tests/tool/workstation/problem_report_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using platform::MsgButtons;
using platform::MsgIcon;
using reporttest::Fixture;
using reporttest::kPage;
using testsupport::PeerReply;
using testsupport::readFile;
using testsupport::writeFile;
using workstation::ReportEnd;

namespace {

// The tests send a problem report from a prepared workstation and check the dated folder, the
// archive built from it, the upload and the closing message. A report writes the description,
// copies the answers and the installation into the dated folder, packs that into one archive per
// workstation and posts it. The tests break one of these steps at a time and check both the
// message and whether the dialog closes or stays open for another try. The clock is fixed by the
// fixture, so the folder names are known beforehand.
const QString kRetry = QStringLiteral("请使用管理员权限运行程序后重试。");
const QString kNoArchive = QStringLiteral("备份文件生成失败，请使用管理员权限运行程序后重试。");

}  // namespace

TEST(ProblemReport, PacksAndUploads) {
  Fixture f;
  f.peer.queue(kPage, {200, {}, "yes"});
  EXPECT_EQ(f.run("1001 考试中死机\r\n第二行 "), ReportEnd::Close);
  EXPECT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});
  EXPECT_EQ(f.ui.boxes()[0].title, "温馨提示");
  EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::Information);
  // The dialog is disabled once and restored once; the failing runs further down must keep this
  // pair as well.
  EXPECT_EQ(f.busy, (QStringList{"1", "0"}));
  EXPECT_EQ(f.ui.events().first(), "wait:正在上传文件，请稍后...");
  EXPECT_FALSE(f.ui.waitShown());

  // The dated folder keeps what was packed; the settings file stays out of every copy.
  EXPECT_EQ(readFile(f.dated() + "/问题描述.txt"), platform::gbk::encodeLossy("1001 考试中死机\r\n第二行 \r\n"));
  EXPECT_EQ(readFile(f.dated() + "/CZKT/1001/answer.docx"), "answer");
  EXPECT_TRUE(QFileInfo(f.dated() + "/vevezudirU/client.ini").isFile());
  EXPECT_TRUE(QFileInfo(f.dated() + "/vevezudirU/DAVU/test2/question.mdb").isFile());
  EXPECT_FALSE(QFileInfo::exists(f.dated() + "/vevezudirU/settings.ini"));
  // Entry names are relative to the dated folder, so its time stamp does not appear in them.
  const QStringList entries = f.entries();
  EXPECT_TRUE(entries.contains("问题描述.txt"));
  EXPECT_TRUE(entries.contains("CZKT/1001/answer.docx"));
  EXPECT_TRUE(entries.contains("vevezudirU/project.mdb"));
  EXPECT_FALSE(entries.join(' ').contains("settings.ini"));

  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 1);
  const QByteArray archive = readFile(f.archive());
  const QByteArray hash = QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex().toUpper();
  EXPECT_EQ(seen[0].path, kPage);
  // Room 101 and workstation 08 come from the first computerInfo row; the fixture's second row,
  // 102 and 09, must not be used.
  EXPECT_EQ(seen[0].query, "size=" + QByteArray::number(archive.size()) + "&hash=" + hash + "&room=101");
  EXPECT_TRUE(seen[0].body.contains("filename=\"bak_101_08.dat\"\r\nContent-Type: application/zip"));
}

// Every way the report ends with a box: the wait panel has gone before the box shows.
TEST(ProblemReport, NoBoxOverTheWaitPanel) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> prepare;
  };
  const Case cases[] = {
      {"uploaded",
       [](Fixture& f) {
         f.peer.queue(kPage, {200, {}, "yes"});
       }},
      {"refused",
       [](Fixture& f) {
         f.peer.queue(kPage, {200, {}, "考场不存在"});
       }},
      {"no folder", [](Fixture& f) { writeFile(f.root, "a file in the way"); }},
      {"no archiver", [](Fixture& f) { QFile::remove(f.app.path("rar.exe")); }},
      {"no identity", [](Fixture& f) { f.app.open(f.app.projectDb()).execute("delete from computerInfo"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.prepare(f);
    f.run();
    ASSERT_EQ(f.ui.boxes().size(), 1);
    bool waiting = false;
    for (const QString& e : f.ui.events()) {
      if (e.startsWith("wait:")) waiting = true;
      if (e == "waitclose") waiting = false;
      if (e.startsWith("box:")) {
        EXPECT_FALSE(waiting) << e.toStdString();
      }
    }
    EXPECT_TRUE(f.ui.events().first().startsWith("wait:"));
  }
}

// An answer folder that is a link an installation made is followed.
TEST(ProblemReport, AnswerFolderBehindALink) {
  Fixture f;
  const QString answers = f.app.drive() + "/CZKT";
  ASSERT_TRUE(QDir().rename(answers, f.app.root() + "/elsewhere"));
  ASSERT_TRUE(QFile::link(f.app.root() + "/elsewhere", answers));
  f.peer.queue(kPage, {200, {}, "yes"});
  EXPECT_EQ(f.run("1001 考试中死机"), ReportEnd::Close);
  EXPECT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});
  EXPECT_EQ(readFile(f.dated() + "/CZKT/1001/answer.docx"), "answer");
  EXPECT_TRUE(f.entries().contains("CZKT/1001/answer.docx"));
}

// The installation's tmp and the report root moved elsewhere and linked back: the report follows
// both, and the upload carries the archive as it lies at the end of the link.
TEST(ProblemReport, StagingFolderAndReportRootBehindLinks) {
  Fixture f;
  writeFile(f.app.root() + "/real_tmp/S01/left.txt", "left by a run cut short");
  QDir(f.app.path("tmp")).removeRecursively();
  ASSERT_TRUE(QFile::link(f.app.root() + "/real_tmp", f.app.path("tmp")));
  QDir().mkpath(f.app.root() + "/real_bak");
  ASSERT_TRUE(QFile::link(f.app.root() + "/real_bak", f.root));
  f.peer.queue(kPage, {200, {}, "yes"});
  EXPECT_EQ(f.run(), ReportEnd::Close);
  EXPECT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});
  EXPECT_TRUE(QFileInfo(f.root).isSymLink());
  EXPECT_TRUE(QFileInfo(f.app.root() + "/real_bak/bak_101_08.dat").isFile());
  EXPECT_EQ(readFile(f.app.path("tmp/S01/left.txt")), "left by a run cut short");
  const QStringList entries = f.entries();
  EXPECT_TRUE(entries.contains("CZKT/1001/answer.docx"));
  EXPECT_TRUE(entries.contains("vevezudirU/tmp/S01/left.txt")) << entries.join(' ').toStdString();
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].body.contains(readFile(f.archive())));
}

// Links that lead back into what is copied, or to where the copy goes, are not walked round and
// round: the report ends, told as an archive it could not make.
TEST(ProblemReport, LinksThatLeadBackEnd) {
  Fixture f;
  ASSERT_TRUE(QFile::link(f.app.root(), f.app.path("up")));
  for (const char* ring : {"/ring_a", "/ring_b"}) QDir().mkpath(f.app.root() + ring);
  ASSERT_TRUE(QFile::link(f.app.root() + "/ring_b", f.app.root() + "/ring_a/to_b"));
  ASSERT_TRUE(QFile::link(f.app.root() + "/ring_a", f.app.root() + "/ring_b/to_a"));
  ASSERT_TRUE(QFile::link(f.app.root() + "/ring_a", f.app.path("ring")));
  EXPECT_EQ(f.run(), ReportEnd::Close);
  EXPECT_EQ(f.ui.texts(), QStringList{kNoArchive});
  EXPECT_TRUE(f.peer.requests().isEmpty());
}

// Room numbers that are no plain digits still name the archive, and reach the receiver whole.
TEST(ProblemReport, RoomNumbersBeyondDigits) {
  for (const char* room : {"一考场", "A&B 1", "101+2"}) {
    SCOPED_TRACE(room);
    Fixture f;
    f.app.open(f.app.projectDb()).execute("update computerInfo set testroomno = ?", {QString::fromUtf8(room)});
    f.peer.queue(kPage, {200, {}, "yes"});
    EXPECT_EQ(f.run(), ReportEnd::Close);
    EXPECT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});
    const QString archive = f.root + "/bak_" + QString::fromUtf8(room) + "_08.dat";
    ASSERT_TRUE(QFileInfo(archive).isFile());
    const auto seen = f.peer.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(seen[0].query)).queryItemValue("room", QUrl::FullyDecoded),
              QString::fromUtf8(room));
    EXPECT_TRUE(seen[0].body.contains(readFile(archive)));
  }
}

TEST(ProblemReport, LaterReportsExtendTheArchive) {
  Fixture f;
  f.peer.queue(kPage, {200, {}, "yes"});
  f.peer.queue(kPage, {200, {}, "yes"});
  f.peer.queue(kPage, {200, {}, "yes"});
  writeFile(f.app.drive() + "/CZKT/old.txt", "old");
  f.run("first");
  f.run("again");  // the same second: the same dated folder, a second line
  EXPECT_EQ(readFile(f.dated() + "/问题描述.txt"), "first\r\nagain\r\n");
  // Removed before the third report, so old.txt can be in the archive afterwards only if the
  // archive was extended and not built anew.
  QFile::remove(f.app.drive() + "/CZKT/old.txt");
  writeFile(f.app.drive() + "/CZKT/new.txt", "new");
  f.at("2026-12-21T11:00:00");
  f.run("later");
  EXPECT_TRUE(QFileInfo(f.dated("2026-12-21 11-00-00")).isDir());
  EXPECT_TRUE(QFileInfo(f.dated()).isDir());
  const QStringList entries = f.entries();
  EXPECT_TRUE(entries.contains("CZKT/old.txt"));
  EXPECT_TRUE(entries.contains("CZKT/new.txt"));
  // An entry packed again replaces the earlier one, so the description is that of the last report.
  // The file read here is the one f.entries() has just unpacked, so that call must come first.
  EXPECT_EQ(readFile(f.app.root() + "/unpacked/问题描述.txt"), "later\r\n");
}

TEST(ProblemReport, Replies) {
  struct Case {
    PeerReply reply;
    QString text;
    MsgIcon icon;
  };
  const Case cases[] = {
      {{200, {}, "yes"}, "备份文件上传成功", MsgIcon::Information},
      {{200, {}, "YES"}, "YES", MsgIcon::Critical},
      {{200, {}, "yes "}, "yes ", MsgIcon::Critical},
      {{200, {}, "考场不存在"}, "考场不存在", MsgIcon::Critical},
      {{200, {}, ""}, "备份文件上传失败，请重试", MsgIcon::Critical},
  };
  Fixture f;
  for (const Case& c : cases) {
    f.peer.queue(kPage, c.reply);
    f.ui.clear();
    EXPECT_EQ(f.run(), ReportEnd::Close);
    ASSERT_EQ(f.ui.boxes().size(), 1);
    EXPECT_EQ(f.ui.boxes()[0].text, c.text);
    EXPECT_EQ(f.ui.boxes()[0].icon, c.icon);
  }
  // No server address: the upload's own error text.
  f.app.write("client.ini", "[initInfo]\r\n");
  f.ui.clear();
  EXPECT_EQ(f.run(), ReportEnd::Close);
  ASSERT_EQ(f.ui.boxes().size(), 1);
  EXPECT_FALSE(f.ui.boxes()[0].text.isEmpty());
  EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::Critical);
  EXPECT_EQ(f.peer.requests().size(), std::size(cases));
}

TEST(ProblemReport, StopsBeforeTheArchive) {
  {
    // Blanks only: nothing happens.
    Fixture f;
    EXPECT_EQ(f.run("   "), ReportEnd::KeepOpen);
    EXPECT_EQ(f.ui.texts(), QStringList{"请输入问题描述"});
    // The description is checked before the dialog is disabled, so no busy call is made.
    EXPECT_TRUE(f.busy.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.root));
  }
  {
    // The report root cannot be made.
    Fixture f;
    writeFile(f.root, "a file in the way");
    EXPECT_EQ(f.run(), ReportEnd::KeepOpen);
    EXPECT_EQ(f.ui.texts(), QStringList{"路径【" + f.root + "】创建失败，" + kRetry});
    EXPECT_EQ(f.busy, (QStringList{"1", "0"}));
    EXPECT_FALSE(f.ui.waitShown());
  }
  // A copy refused: of the answers (Yes and No), of the installation (OK).
  for (bool answers : {true, false}) {
    Fixture f;
    // A path below the copy's target, not its source. The hook compares by prefix, so everything
    // under that folder is refused.
    const QString refused = f.dated() + (answers ? "/CZKT/1001" : "/vevezudirU/DAVU");
    platform::shellfiles::setFaultHook([&](const QString& path) { return path.startsWith(refused); });
    const ReportEnd end = f.run();
    // Reset right after the run, because the hook is global and refers to the local variable
    // refused; left in place, it would act on later copies with a dangling reference.
    platform::shellfiles::setFaultHook({});
    EXPECT_EQ(end, ReportEnd::KeepOpen);
    const QString source = answers ? f.app.drive() + "/CZKT" : f.app.app();
    EXPECT_EQ(f.ui.texts(), QStringList{"【" + source + "】文件复制失败，" + kRetry});
    // value(0) gives a default box if none was shown, so the test fails here instead of reading
    // past the end of the list.
    EXPECT_EQ(f.ui.boxes().value(0).buttons, answers ? MsgButtons::YesNo : MsgButtons::OkOnly);
    // The description is written before the copying starts, so it is there even when a copy is
    // refused.
    EXPECT_EQ(readFile(f.dated() + "/问题描述.txt"), platform::gbk::encodeLossy("1001 考试中死机\r\n"));
    EXPECT_TRUE(f.peer.requests().isEmpty());
  }
}

TEST(ProblemReport, NoArchiveOrNoIdentity) {
  {
    // Without the archiver there is no archive; the dialog closes.
    Fixture f("");
    EXPECT_EQ(f.run(), ReportEnd::Close);
    EXPECT_EQ(f.ui.texts(), QStringList{kNoArchive});
    EXPECT_TRUE(f.peer.requests().isEmpty());
  }
  {
    // An archiver writing 999 bytes, then one writing 1000.
    for (int size : {999, 1000}) {
      testsupport::TempApp scripts;
      const QString fake =
          scripts.write("rar.exe", "#!/bin/sh\nhead -c " + QByteArray::number(size) + " /dev/zero > \"$4\"\n");
      QFile::setPermissions(fake, QFile::permissions(fake) | QFile::ExeOwner);
      Fixture f(fake);
      f.peer.queue(kPage, {200, {}, "yes"});
      EXPECT_EQ(f.run(), ReportEnd::Close);
      EXPECT_EQ(f.ui.texts(), QStringList{size < 1000 ? kNoArchive : QString("备份文件上传成功")}) << size;
      EXPECT_EQ(f.peer.requests().size(), size < 1000 ? 0 : 1);
    }
  }
  {
    // The workstation's identity missing or unfit for a file name: nothing is packed.
    for (const char* room : std::initializer_list<const char*>{"", "../x", nullptr}) {
      Fixture f;
      auto db = f.app.open(f.app.projectDb());
      if (room) db.execute("update computerInfo set testroomno = ?", {room});
      else db.execute("delete from computerInfo");
      EXPECT_EQ(f.run(), ReportEnd::Close);
      EXPECT_EQ(f.ui.texts(), QStringList{"读取本机考场号和机号失败，无法生成备份文件。"});
      EXPECT_TRUE(QDir(f.root).entryList(QDir::Files).isEmpty());
      EXPECT_TRUE(f.peer.requests().isEmpty());
      EXPECT_EQ(f.busy, (QStringList{"1", "0"}));
    }
  }
}

// The archive stays between reports: an archiver that fails on a later one must not let the
// earlier archive go out as this report.
TEST(ProblemReport, LaterReportWithAFailingArchiverUploadsNothing) {
  struct Case {
    const char* name;
    QByteArray script;  // "" = no archiver
  };
  // The second script runs the real archiver and then exits with 1, so the archive may well be
  // complete and the exit code alone has to stop the upload. In the third, the shell kills itself
  // and so ends by a signal without an exit code of its own.
  const Case cases[] = {
      {"archiver missing", ""},
      {"archiver reports an error", "#!/bin/sh\n" EW_STAGE_DIR "/rar.exe \"$@\"\nexit 1\n"},
      {"archiver killed", "#!/bin/sh\nkill -9 $$\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.peer.queue(kPage, {200, {}, "yes"});
    // This second reply should stay unused; with it queued, a wrongly sent archive would be
    // accepted and show up as a success message.
    f.peer.queue(kPage, {200, {}, "yes"});
    ASSERT_EQ(f.run("first"), ReportEnd::Close);
    ASSERT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});
    QFile::remove(f.app.path("rar.exe"));
    if (!c.script.isEmpty()) {
      f.app.write("rar.exe", c.script);
      QFile::setPermissions(f.app.path("rar.exe"), QFile::permissions(f.app.path("rar.exe")) | QFile::ExeOwner);
    }
    f.ui.clear();
    f.at("2026-12-21T11:00:00");
    EXPECT_EQ(f.run("second"), ReportEnd::Close);
    // The archive of the first report is still there and large enough to pass the size limit, so
    // the archiver's outcome must be checked as well as the file.
    EXPECT_EQ(f.ui.texts(), QStringList{kNoArchive});
    EXPECT_EQ(f.ui.boxes().value(0).icon, MsgIcon::Critical);
    EXPECT_EQ(f.peer.requests().size(), 1);
    EXPECT_TRUE(QFileInfo(f.archive()).isFile());  // the earlier reports stay
  }
}

// Neither the settings file, nor what an interrupted write of it left, nor the machine key of a
// system folder inside the installation goes into the copy or the archive.
TEST(ProblemReport, SecretsAndTheirLeftoversStayOut) {
  Fixture f;
  const QString system = f.app.path("sys32");
  // Puts the system folder inside the installation, so copying the installation reaches the
  // machine key. Without this setting the test would prove nothing about it, hence the assertion.
  ASSERT_TRUE(common::Settings::setValue("SystemFolder", system));
  f.app.write("settings.ini.tmp-Ab12Cd", "[settings]\r\nDatabasePassword=leftover-secret-4711\r\n");
  writeFile(system + "/machine.key", "MACHINE-KEY-BYTES");
  writeFile(system + "/machine.key.Xy12Zz", "MACHINE-KEY-BYTES");
  // This file and shared.dll must be copied, which shows that the key is left out by itself and
  // not the whole system folder with it.
  writeFile(system + "/components/voderav.judge", "/lib/voderav.dll");
  writeFile(system + "/shared.dll", "library");
  f.peer.queue(kPage, {200, {}, "yes"});
  EXPECT_EQ(f.run(), ReportEnd::Close);
  EXPECT_EQ(f.ui.texts(), QStringList{"备份文件上传成功"});

  const QString copy = f.dated() + "/vevezudirU";
  QStringList copied;
  // Hidden files are listed too, so a leftover cannot slip past the checks below that way.
  QDirIterator it(copy, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) copied << it.next().mid(copy.size() + 1);
  EXPECT_TRUE(copied.contains("sys32/shared.dll"));
  EXPECT_TRUE(copied.contains("sys32/components/voderav.judge"));
  EXPECT_TRUE(copied.contains("client.ini"));
  for (const QString& c : copied) {
    // The prefix covers both settings.ini and the leftover settings.ini.tmp-Ab12Cd; the next check
    // looks for the key's name anywhere in the path and so finds its leftover too.
    EXPECT_FALSE(c.startsWith("settings.ini")) << c.toStdString();
    EXPECT_FALSE(c.contains("machine.key")) << c.toStdString();
  }
  const QByteArray archive = readFile(f.archive());
  EXPECT_FALSE(archive.contains("leftover-secret-4711"));
  EXPECT_FALSE(archive.contains("MACHINE-KEY-BYTES"));
  EXPECT_FALSE(archive.contains(fixtures::kPassword.toUtf8()));
  EXPECT_TRUE(f.entries().contains("vevezudirU/sys32/shared.dll"));
}
