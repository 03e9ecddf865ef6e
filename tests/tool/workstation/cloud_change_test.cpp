// The cloud workstation change: checks, packing, the kept copy, upload, change request, clean-up.
#include "tool/workstation/cloud_change.h"
#include "common/server_pages.h"
#include "platform/current_error.h"
#include "platform/process/process_list.h"
#include "tests/support/own_processes.h"
#include "tests/support/web_peer.h"
#include "tests/tool/backup/backup_fixture.h"

#include <QCryptographicHash>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

using platform::MsgIcon;
using platform::MsgResult;
using testsupport::PeerReply;
using testsupport::readFile;

namespace {

const QString kConfirm = QStringLiteral("真得要进行网络换机操作吗?");
const QString kFailed = QStringLiteral("客户端换机失败，请重新操作！");

// The server puts success and refusal alike into the error element, so only the text tells them
// apart.
PeerReply xmlError(const QString& text) {
  return {200, {{"Content-Type", "text/xml; charset=utf-8"}}, ("<root><error>" + text + "</error></root>").toUtf8()};
}

// Candidate S01 examining on workstation 08; a program standing in for a browser, which the
// change closes once it reached the change request.
struct Fixture : backuptest::Workstation {
  testsupport::WebPeer peer;
  QProcess browser;
  QString gcWeb;
  Fixture() : Workstation(fixtures::Layout::Item) {
    app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\nproid=P1\r\n").toUtf8());
    // The two exams have different test ids, and the request is expected to carry T0.
    app.add({"exam", {"exm_no", "test_id"}, {{"E0", "T0"}, {"E1", "T1"}}});
    // Each process looked at is counted before it is judged, so the count rises even for those
    // turned down. Only children of this test pass, which keeps the closer away from a real
    // browser on the machine.
    platform::process::setListFilter([this](const platform::process::ProcessInfo& p) {
      ++listed;
      return p.parentPid == ::getpid();
    });
    // The copy makes the process appear under a browser's name. It would end by itself after 30
    // seconds.
    QFile::copy("/bin/sleep", app.path("360se"));
    browser.start(app.path("360se"), {"30"});
    // The program must be running before the change lists the processes, or there would be nothing
    // to close.
    browser.waitForStarted();
  }
  ~Fixture() {
    // The filter from the constructor holds a pointer to this fixture, so it has to be dealt with
    // before the members go.
    testsupport::seeOnlyOwnChildren();
    // In the tests where the change stops early the program is still running. Waiting after the
    // kill lets it end before its QProcess is destroyed.
    browser.kill();
    browser.waitForFinished();
  }
  void run(const QString& stuNo = "S01", const QString& wsNew = "15") {
    workstation::ChangeCandidateWorkstation(stuNo, "08", wsNew, gcWeb);
  }
  // The closer looks only at this test's own programs; whether it looked at all tells whether
  // the browsers were closed, whatever other tests running beside this one do.
  int listed = 0;
  // The count is checked first, so a run that never listed the processes fails at once instead of
  // waiting ten seconds.
  bool browserEnded() { return listed > 0 && browser.waitForFinished(10000); }
  bool browserRunning() const { return listed == 0; }
  // Gives one "table:count" text for each table. The order matters: tests take the first three as
  // the candidate's data and the last as the log, which grows while the data is kept or deleted.
  QStringList candidateRows() const {
    QStringList out;
    for (const char* t : {"result", "student0", "stu_exm", "log"})
      out << t + QString(":") +
                 QString::number(
                     app.query(app.questionDb(), QString("select * from %1 where stu_no = 'S01'").arg(t)).rowCount());
    return out;
  }
  // Sorted by id, so the last comment is the newest.
  QStringList logComments() const { return rows("select log_cmt from log where stu_no = 'S01' order by id"); }
  QString kept() const { return app.path("databak/upvoziviz/moveS01.dat"); }
};

}  // namespace

TEST(CloudChange, ChecksEndBeforeAnythingChanges) {
  struct Case {
    QString stuNo, wsNew;
    MsgResult answer;
    QString text;
  };
  // The candidate number is taken as it stands: a blank before or after it makes it unknown, it is
  // not trimmed away. The new workstation may be one of the list's own notices instead of a
  // number; these, and an empty or blank item, end with a message that asks for a choice or says
  // there is none. The last row passes every check and ends at the confirmation.
  const Case cases[] = {
      {"", "15", MsgResult::Yes, "无考生正在参加考试！"},
      {"../S01", "15", MsgResult::Yes, "无考生正在参加考试！"},
      {"  ", "15", MsgResult::Yes, "无考生正在参加考试！"},
      {"S01 ", "15", MsgResult::Yes, "无考生正在参加考试！"},
      {" S01", "15", MsgResult::Yes, "无考生正在参加考试！"},
      {"S03", "15", MsgResult::Yes, "无考生正在参加考试！"},  // no answer and no attempt here
      {"S01", "无可用考试机", MsgResult::Yes, "无可用考试机！"},
      {"S01", "请到服务器端网页进行换机操作", MsgResult::Yes, "请选择要换到的考试机号！"},
      {"S01", "请选择要换到的考试机号", MsgResult::Yes, "请选择要换到的考试机号！"},
      // An empty item of a list such as "3||5|".
      {"S01", "", MsgResult::Yes, "请选择要换到的考试机号！"},
      {"S01", " ", MsgResult::Yes, "请选择要换到的考试机号！"},
      {"S01", "15", MsgResult::No, kConfirm},
  };
  // All rows share this fixture, so the checks after the loop hold for the whole series.
  Fixture f;
  // Staging would empty tmp, so this file shows that no run got that far.
  testsupport::writeFile(f.app.path("tmp/keep.txt"), "x");
  const QStringList before = f.candidateRows();
  for (const Case& c : cases) {
    // Drops the texts of the row before, so that each row is compared with its own box alone.
    f.ui.clear();
    f.ui.answer(c.answer);
    f.run(c.stuNo, c.wsNew);
    EXPECT_EQ(f.ui.texts(), QStringList{c.text});
    if (c.text == kConfirm) {
      EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::Question);
      EXPECT_EQ(f.ui.boxes()[0].title, "");
      EXPECT_EQ(f.ui.boxes()[0].defaultButton, 2);
    } else {
      EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::Exclamation);
      EXPECT_EQ(f.ui.boxes()[0].title, "云换机");
    }
  }
  EXPECT_TRUE(QFileInfo::exists(f.app.path("tmp/keep.txt")));
  EXPECT_EQ(f.candidateRows(), before);
  // None of the rows may reach the server, not even the one that was only declined.
  EXPECT_TRUE(f.peer.requests().isEmpty());
  EXPECT_TRUE(f.browserRunning());
}

TEST(CloudChange, ConfirmedChangeRemovesTheCandidate) {
  Fixture f;
  // A copy from an earlier change must give way to this run's archive.
  testsupport::writeFile(f.kept(), "an older kept copy");
  // The two replies wait under different pages, so each request meets its own one.
  f.peer.queue(common::pages::kUpFile, {200, {}, "yes"});
  f.peer.queue(common::pages::kChangeWsNo, xmlError("换机成功"));
  f.ui.answer(MsgResult::Yes);
  f.run();
  EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, "考生答题数据网络换机完成！"}));
  EXPECT_EQ(f.ui.boxes()[1].icon, MsgIcon::Information);
  EXPECT_FALSE(f.ui.busy());
  // The data rows are gone, but the log stays as the record of the change.
  EXPECT_EQ(f.candidateRows(), (QStringList{"result:0", "student0:0", "stu_exm:0", "log:3"}));
  EXPECT_EQ(f.logComments().last(), "voziviz 云换机完成");
  // Another candidate on the same machine must keep every row.
  EXPECT_EQ(f.rows("select count(*) from result where stu_no = 'S02'"), QStringList{"1"});
  EXPECT_EQ(f.rows("select count(*) from stu_exm where stu_no = 'S02'"), QStringList{"1"});
  EXPECT_TRUE(QDir(f.app.path("tmp")).isEmpty());
  EXPECT_TRUE(f.browserEnded());
  EXPECT_EQ(f.gcWeb, f.peer.url(""));

  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 2);
  const QByteArray kept = readFile(f.kept());
  // Size and hash of the kept copy equal those sent with the upload, so the kept file holds the
  // same bytes as the uploaded archive.
  EXPECT_EQ(seen[0].query, "stuno=S01&proid=P1&size=" + QByteArray::number(kept.size()) + "&hash=" +
                               QCryptographicHash::hash(kept, QCryptographicHash::Md5).toHex().toUpper() + "&uptype=1");
  EXPECT_TRUE(seen[0].body.contains("filename=\"moveS01.dat\""));
  EXPECT_EQ(
      seen[1].body,
      "<?xml version='1.0' ?>\r\n<root>\r\n<StuNo>S01</StuNo>\r\n<wsNoOld>08</wsNoOld>\r\n<wsNoNew>15</wsNoNew>\r\n"
      "<testid>T0</testid>\r\n<proid>P1</proid></root>\r\n");

  // A second change finds the candidate gone and keeps the copy that holds the data.
  f.ui.clear();
  f.ui.answer(MsgResult::Yes);
  // The rows are gone, so this run ends at the first check, before packing. If it went on, it
  // would replace the kept copy, now the only one here, with an archive without the candidate's
  // data.
  f.run();
  EXPECT_EQ(f.ui.texts(), QStringList{"无考生正在参加考试！"});
  EXPECT_EQ(readFile(f.kept()), kept);
  EXPECT_EQ(f.peer.requests().size(), 2);
}

// After the server confirmed, the candidate must not stay here: when the joint delete fails the
// tables go one by one, and rows that still remain are told instead of the success box.
TEST(CloudChange, ConfirmedChangeWhoseDeleteFails) {
  Fixture f;
  // The trigger stops every delete of this candidate's results. That breaks the joint delete and
  // later the single one for this table, while the other two tables can still be cleared.
  f.app.open(f.app.questionDb())
      .execute(
          "create trigger held before delete on result when old.stu_no = 'S01' "
          "begin select raise(abort, 'no delete'); end");
  f.peer.queue(common::pages::kUpFile, {200, {}, "yes"});
  f.peer.queue(common::pages::kChangeWsNo, xmlError("换机成功"));
  f.ui.answer(MsgResult::Yes);
  f.run();
  // The text names both facts: the change is made, and the local rows could not all be deleted.
  // The database's own reason stands at the end.
  EXPECT_EQ(f.ui.texts().join('|').toStdString(),
            (kConfirm + "|考生答题数据网络换机完成，但本机考生数据删除失败：更改违反了数据库的约束：no delete")
                .toStdString());
  EXPECT_EQ(f.ui.boxes()[1].icon, MsgIcon::Exclamation);
  EXPECT_EQ(f.ui.boxes()[1].title, "云换机");
  // The other tables' rows went one by one.
  EXPECT_EQ(f.candidateRows(), (QStringList{"result:3", "student0:0", "stu_exm:0", "log:3"}));
  // The log tells of a completed change in spite of the leftovers, because the server has already
  // moved the candidate.
  EXPECT_EQ(f.logComments().last(), "voziviz 云换机完成");
  EXPECT_TRUE(f.browserEnded());
}

TEST(CloudChange, RefusedChangeOrUpload) {
  struct Case {
    const char* name;
    PeerReply upload;
    bool requested;  // the change request went out
  };
  // The upload's answer must be exactly "yes". With a line break after it the run treats it as a
  // refusal and sends no change request.
  const Case cases[] = {
      {"change refused", {200, {}, "yes"}, true},
      {"upload refused", {200, {}, "no"}, false},
      {"upload answered with a line break", {200, {}, "yes\r\n"}, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    const QStringList before = f.candidateRows();
    f.peer.queue(common::pages::kUpFile, c.upload);
    // Queued even where the upload is refused: a change request sent by mistake would get its
    // answer and show up in the count below.
    f.peer.queue(common::pages::kChangeWsNo, xmlError("目标考试机已被占用"));
    f.ui.answer(MsgResult::Yes);
    f.run();
    EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, kFailed})) << c.name;
    // The text is the same both times; only the icon tells a refusal by the server from an upload
    // that failed.
    EXPECT_EQ(f.ui.boxes()[1].icon, c.requested ? MsgIcon::Information : MsgIcon::Critical) << c.name;
    EXPECT_EQ(f.peer.requests().size(), c.requested ? 2 : 1) << c.name;
    // Apart from the log, which gets the note of the failure, the counts must equal those from
    // before the run.
    QStringList after = before;
    after.last() = "log:3";
    EXPECT_EQ(f.candidateRows(), after) << c.name;
    EXPECT_EQ(f.logComments().last(), "voziviz 云换机失败") << c.name;
    // The copy is made before the upload, so it is there whichever of the two steps failed.
    EXPECT_TRUE(QFileInfo(f.kept()).isFile()) << c.name;
    // The staging folder is emptied after a failure as well.
    EXPECT_TRUE(QDir(f.app.path("tmp")).isEmpty()) << c.name;
    // The browsers are closed once the change request has been sent, even when the server then
    // refuses it. An upload that failed leaves them open.
    if (c.requested) EXPECT_TRUE(f.browserEnded()) << c.name;
    else EXPECT_TRUE(f.browserRunning()) << c.name;
  }
}

TEST(CloudChange, PackingOrKeptCopyFails) {
  struct Case {
    const char* name;
    bool noTemplate, noAnswers, keptBlocked;
    QStringList messages;  // between the confirmation and the closing box
    QString closing;
  };
  // A missing template does not end the packing at once: the answers are still looked for, so the
  // second row shows both messages. A failed kept copy has its own message, and the closing text
  // then ends with the copy error.
  const Case cases[] = {
      {"template missing", true, false, false, {"数据源文件不存在，无法复制！"}, kFailed},
      {"template and answers missing",
       true,
       true,
       false,
       {"数据源文件不存在，无法复制！", "考生上机答题文件夹不存在！"},
       kFailed},
      {"kept copy fails", false, false, true, {"备份换机文件失败！"}, kFailed + "文件复制API错"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.noTemplate) QFile::remove(f.app.templateDb());
    if (c.noAnswers) QDir(backuptest::answerFolder(f.app)).removeRecursively();
    // A plain file now stands where the folder for kept copies belongs, so neither the folder nor
    // the copy can be made.
    if (c.keptBlocked) testsupport::writeFile(f.app.path("databak/upvoziviz"), "a file in the way");
    const QStringList before = f.candidateRows();
    f.ui.answer(MsgResult::Yes);
    f.run();
    EXPECT_EQ(f.ui.texts(), QStringList{kConfirm} + c.messages + QStringList{c.closing}) << c.name;
    EXPECT_EQ(f.ui.boxes().last().icon, MsgIcon::Critical);
    EXPECT_EQ(f.ui.boxes().last().title, "云换机");
    // The copy comes before the upload, so a candidate whose archive could not be kept is never
    // sent.
    EXPECT_TRUE(f.peer.requests().isEmpty()) << c.name;
    EXPECT_TRUE(QDir(f.app.path("tmp")).isEmpty()) << c.name;
    EXPECT_EQ(f.logComments().last(), "voziviz 云换机失败") << c.name;
    // The log is left out of the comparison because the failure adds to it.
    EXPECT_EQ(f.candidateRows().mid(0, 3), before.mid(0, 3)) << c.name;
    EXPECT_TRUE(f.browserRunning()) << c.name;
    EXPECT_FALSE(f.ui.busy());
  }
}

// tmp and databak behind links, tmp holding what a run cut short left (a stale archive of the
// same candidate): the change uploads this run's archive, keeps the same bytes and leaves the
// links in place with tmp's folder emptied.
TEST(CloudChange, StagingAndKeptFoldersBehindLinksWithLeftovers) {
  Fixture f;
  for (const char* name : {"tmp", "databak"}) {
    // The real folders lie beside the links, so the test can look at what they hold without going
    // through the links.
    const QString real = f.app.root() + "/real_" + name;
    QDir().mkpath(real);
    // A link cannot be made while a folder of that name exists.
    QDir(f.app.path(name)).removeRecursively();
    ASSERT_TRUE(QFile::link(real, f.app.path(name)));
  }
  // It has the name of the archive this run will write. If the packing added to it or sent it, the
  // wrong bytes would reach the server.
  testsupport::writeFile(f.app.path("tmp/moveS01.dat"), "stale archive of a run cut short");
  // A leftover in the staging folder of the same candidate would be packed with the new files
  // unless it was removed first.
  testsupport::writeFile(f.app.path("tmp/S01/CZKT/S01/old.txt"), "stale");
  f.peer.queue(common::pages::kUpFile, {200, {}, "yes"});
  f.peer.queue(common::pages::kChangeWsNo, xmlError("换机成功"));
  f.ui.answer(MsgResult::Yes);
  f.run();
  EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, "考生答题数据网络换机完成！"}));
  EXPECT_EQ(f.candidateRows().mid(0, 3), (QStringList{"result:0", "student0:0", "stu_exm:0"}));
  // Clearing must empty what the links point to, not replace the links themselves.
  for (const char* name : {"tmp", "databak"}) EXPECT_TRUE(QFileInfo(f.app.path(name)).isSymLink()) << name;
  // Hidden entries are asked for explicitly, since isEmpty leaves them out by default.
  EXPECT_TRUE(QDir(f.app.root() + "/real_tmp").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

  const QByteArray kept = readFile(f.kept());
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 2);
  // The whole kept file is found in the request body, so both places have the same archive.
  EXPECT_TRUE(seen[0].body.contains(kept));
  EXPECT_TRUE(seen[0].query.contains("&size=" + QByteArray::number(kept.size()) + "&"));
  const QString out = f.app.root() + "/unpacked";
  QDir().mkpath(out);
  // Unpacking shows what was really sent: this run's answer is in it and the stale file is not.
  fixtures::runArchiver({"x", f.kept(), out + "/"}, out);
  EXPECT_EQ(readFile(out + "/S01/CZKT/S01/answer.txt"), QByteArray("答案"));
  EXPECT_FALSE(QFileInfo::exists(out + "/S01/CZKT/S01/old.txt"));
}

// A candidate number in Chinese names the staging folder, the archive and the kept copy, and
// reaches the server escaped.
TEST(CloudChange, ChineseCandidateNumber) {
  Fixture f;
  const QString stuNo = QStringLiteral("考01");
  {
    // The block ends the connection's life before the change opens the database for itself.
    auto db = f.app.open(f.app.questionDb());
    // All four tables are renamed together, so that the candidate's rows still belong to one
    // another.
    for (const char* t : {"result", "student0", "stu_exm", "log"})
      db.execute(QString("update %1 set stu_no = ? where stu_no = 'S01'").arg(t), {stuNo});
  }
  f.peer.queue(common::pages::kUpFile, {200, {}, "yes"});
  f.peer.queue(common::pages::kChangeWsNo, xmlError("换机成功"));
  f.ui.answer(MsgResult::Yes);
  f.run(stuNo);
  EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, "考生答题数据网络换机完成！"}));
  // The log is not in this list because its rows are kept after a change.
  for (const char* t : {"result", "student0", "stu_exm"})
    EXPECT_EQ(f.rows(QString("select count(*) from %1 where stu_no = '考01'").arg(t)), QStringList{"0"}) << t;
  const QByteArray kept = readFile(f.app.path("databak/upvoziviz/move考01.dat"));
  ASSERT_FALSE(kept.isEmpty());
  const auto seen = f.peer.requests();
  ASSERT_EQ(seen.size(), 2);
  // The character is three bytes in UTF-8, E8 80 83, and each is escaped by itself; the digits 01
  // follow as they are.
  EXPECT_TRUE(seen[0].query.startsWith("stuno=%E8%80%8301&proid=P1&size=" + QByteArray::number(kept.size())));
  EXPECT_TRUE(seen[0].body.contains(kept));
  // The XML body carries the number unescaped, unlike the query of the upload.
  EXPECT_TRUE(seen[1].body.contains("<StuNo>考01</StuNo>"));
  EXPECT_TRUE(QDir(f.app.path("tmp")).isEmpty());
}
