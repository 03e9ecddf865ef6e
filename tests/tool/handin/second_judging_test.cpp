#include "tool/handin/second_judging.h"
#include "platform/shell_files.h"
#include "rejudge_station.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace rejudgetest;

namespace {

const QString kSuccess = QStringLiteral("二次评分交卷文件生成成功！");

// An item workstation with no exam open, and hand-in files made elsewhere.
class SecondJudging : public ::testing::Test {
protected:
  void SetUp() override { s.answerFile("old.txt", "answers of this workstation"); }
  // The hook is global state. Clearing it here keeps a test that ended early from making deletions
  // fail in the next one.
  void TearDown() override { platform::shellfiles::setFaultHook(nullptr); }

  // The defaults make a file that can be judged completely, with 5 and 10 points as the first test
  // reads back. exmNo and folderExmNo are separate so that a database can name an answer folder
  // that the file does not contain.
  struct HandIn {
    QString name = "1001-17.dat";  // the file's name
    QString stuNo = "1001";
    QString exmNo = "17";        // the attempt in its database
    QString folderExmNo = "17";  // the exam number of its answer folder
    std::vector<Item> items{{"Q1", 1, "A", 5, "a"}, {"Q2", 22, "W1\\a.docx", 10}};
    bool withAnswer = true;  // W1/a.docx in the answer folder
    QByteArray answer = "from the file";
  };

  // A numbered folder keeps the material of repeated calls apart. The packed file is named after
  // the candidate and the folder's exam number; moving it to incoming under h.name lets a test
  // choose a file name that disagrees with the content.
  QString make(const HandIn& h) {
    const QString folder = s.app.path("made/" + QString::number(++made_));
    const QString db = folder + "/question.mdb";
    QDir().mkpath(folder);
    fixtures::makeDatabase(db, fixtures::Database::Question, Layout::Item,
                           {{"qtype", {"type_id", "type_name"}, {{22, "Word"}, {23, "Excel"}}}});
    s.exam(db, h.stuNo, h.exmNo);
    s.items(db, h.stuNo, h.exmNo, h.items);
    const QString answers = folder + "/" + h.stuNo + "_" + h.folderExmNo;
    QDir().mkpath(answers);
    if (h.withAnswer) testsupport::writeFile(answers + "/W1/a.docx", h.answer);
    handin::PackHandInFile(s.app.path("rar.exe"), folder, h.stuNo, h.folderExmNo);
    const QString file = s.app.path("incoming/" + h.name);
    QDir().mkpath(s.app.path("incoming"));
    // QFile::rename does not replace an existing file, so one of the same name from an earlier
    // case has to go first.
    QFile::remove(file);
    EXPECT_TRUE(QFile::rename(folder + "/" + h.stuNo + "-" + h.folderExmNo + ".dat", file));
    // Kept for case functions that damage the file: they are written down before the file exists.
    lastMade_ = file;
    return file;
  }

  QString out() const { return s.app.path("databak/twice"); }
  QString twice() const { return s.app.path("twice"); }
  bool answersUntouched() const {
    // The list catches added or removed entries, the content an overwritten file.
    return entriesOf(s.answers()) == QStringList{"old.txt"} &&
           testsupport::readFile(s.answers() + "/old.txt") == "answers of this workstation";
  }

  Station s{Layout::Item};
  int made_ = 0;
  QString lastMade_;
};

TEST_F(SecondJudging, BuildsTheNewFileFromTheUnpackedDatabase) {
  struct Case {
    const char* fileName;
    const char* stuNo;
    bool databak;
    const char* newFile;
  };
  const Case cases[] = {
      {"1001-99.dat", "1001", true, "1001-17.dat"},   // named after the database, not the file
      {"1001-17.dat", "1001", false, "1001-17.dat"},  // a fresh installation has no databak
      {"A7.dat", "A7.dat", true, "A7.dat-17.dat"},    // no "-": the whole name is the candidate
  };
  for (const Case& c : cases) {
    HandIn h;
    h.name = c.fileName;
    h.stuNo = c.stuNo;
    const QString file = make(h);
    QDir(s.app.path("databak")).removeRecursively();
    if (c.databak) testsupport::writeFile(out() + "/old-1.dat", "previous run");
    s.ui.clear();

    handin::BuildSecondJudgeFile(file);
    EXPECT_EQ(s.ui.texts().join('|'), kSuccess) << c.fileName;
    EXPECT_EQ(s.ui.shownFolders(), QStringList{out()});
    EXPECT_FALSE(s.ui.busy());
    EXPECT_EQ(entriesOf(out()), QStringList{c.newFile});
    EXPECT_EQ(entriesOf(twice()), QStringList{});
    EXPECT_EQ(entriesOf(s.answers()), QStringList{"W1"});  // the file's answers replaced ours
    const QString opened = s.unpack(out() + "/" + c.newFile, c.stuNo);
    EXPECT_EQ(s.scores(opened + "/question.mdb", c.stuNo), (std::vector<std::optional<double>>{5, 10}));
    EXPECT_EQ(testsupport::readFile(opened + "/" + c.stuNo + "_17/W1/a.docx"), "from the file");
    EXPECT_EQ(s.app.query(s.app.questionDb(), "select count(*) from result").value(0, 0).toInt(), 0);
  }
}

// The answer folder, the scratch folder twice and databak/twice may be links an installation
// made: each is followed, and stays a link.
TEST_F(SecondJudging, FoldersThatAreLinksAreFollowed) {
  for (const QString& folder : {s.answers(), twice(), out()}) {
    SCOPED_TRACE(folder.toStdString());
    const QString file = make(HandIn{});
    const QString real = s.app.root() + "/elsewhere/" + QFileInfo(folder).fileName();
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(real).path());
    ASSERT_TRUE(QDir().rename(folder, real));
    ASSERT_TRUE(QFile::link(real, folder));
    s.ui.clear();

    handin::BuildSecondJudgeFile(file);
    EXPECT_EQ(s.ui.texts().join('|'), kSuccess);
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(entriesOf(s.answers()), QStringList{"W1"});
    EXPECT_EQ(testsupport::readFile(s.unpack(out() + "/1001-17.dat", "1001") + "/1001_17/W1/a.docx"), "from the file");
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(real, folder));
  }
}

// The answer folder behind a link of another form: relative, to another filesystem, to a link.
// The judge reads the answers through it, the new file carries them, the link stays a link and
// what it points at holds the file's answers.
TEST_F(SecondJudging, AnswerFolderBehindARelativeLinkOrOnAnotherDisk) {
  const QString link = s.answers();
  QTemporaryDir shm(QStringLiteral("/dev/shm/czkt-XXXXXX"));  // tmpfs: another filesystem here
  ASSERT_TRUE(shm.isValid());
  const QString sibling = QFileInfo(link).path() + "/CZKT.real";
  struct Case {
    const char* what;
    QString target;   // the folder the answers end up in
    QString linkTo;   // what the link holds
    QString between;  // a link the first one points at, "" for none
  };
  const Case cases[] = {
      {"relative", sibling, "CZKT.real", ""},
      {"another filesystem", shm.path() + "/answers", shm.path() + "/answers", ""},
      {"a link to a link", sibling, QFileInfo(link).path() + "/CZKT.hop", "CZKT.real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = make(HandIn{});
    QDir(link).removeRecursively();
    QFile::remove(link);
    QDir().mkpath(c.target);
    testsupport::writeFile(c.target + "/old.txt", "answers of this workstation");
    if (!c.between.isEmpty()) {
      ASSERT_TRUE(QFile::link(c.between, c.linkTo));
    }
    ASSERT_TRUE(QFile::link(c.linkTo, link));
    s.ui.clear();

    handin::BuildSecondJudgeFile(file);
    EXPECT_EQ(s.ui.texts().join('|'), kSuccess);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const QString held = QFileInfo(c.linkTo).isRelative() ? QFileInfo(link).path() + "/" + c.linkTo : c.linkTo;
    EXPECT_EQ(QFile::symLinkTarget(link), held);
    EXPECT_EQ(entriesOf(c.target), QStringList{"W1"});
    const QString opened = s.unpack(out() + "/1001-17.dat", "1001");
    EXPECT_EQ(s.scores(opened + "/question.mdb", "1001"), (std::vector<std::optional<double>>{5, 10}));
    EXPECT_EQ(testsupport::readFile(opened + "/1001_17/W1/a.docx"), "from the file");
    QFile::remove(link);
    if (!c.between.isEmpty()) QFile::remove(c.linkTo);
    QDir(c.target).removeRecursively();
  }
  QDir().mkpath(link);
}

// A file deleted between the pick and the OK: told as missing, and no archiver runs.
TEST_F(SecondJudging, FileGoneBeforeTheOkStartsNoArchiver) {
  const QString file = make(HandIn{});
  fixtures::installRecordingArchiver(s.app, "rar.exe", s.app.path("archiver.log"));
  QFile::remove(file);
  s.ui.clear();
  handin::BuildSecondJudgeFile(file);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("交卷文件不存在：") + file});
  EXPECT_EQ(s.ui.boxes()[0].title, QStringLiteral("错误"));
  EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  EXPECT_FALSE(QFileInfo::exists(s.app.path("archiver.log")));
  EXPECT_TRUE(answersUntouched());
}

TEST_F(SecondJudging, EndsBeforeTheAnswerFolderIsTouched) {
  using platform::MsgIcon;
  struct Case {
    const char* what;
    std::function<void(HandIn&)> prepare;  // the file
    std::function<void()> afterwards;      // the workstation, once the file is made
    const char* message;
    MsgIcon icon;
    const char* title;
  };
  auto same = [](HandIn&) {};
  auto nothing = [] {};
  const Case cases[] = {
      // First: nothing has made twice yet.
      {"exam open", same, [this] { s.exam(s.app.questionDb(), "2002", "5", false); },
       "本机正在进行正式考试，不能进行二次评分", MsgIcon::Critical, "二次评分"},
      {"wrong password", same, [] { common::Settings::setValue("ArchivePassword", "another password"); },
       "交卷文件解压失败！", MsgIcon::Exclamation, "错误"},
      {"no archiver", same, [this] { QFile::remove(s.app.path("rar.exe")); }, "解压工具文件RAR.EXE不存在，不能解压！",
       MsgIcon::Exclamation, "错误"},
      // The database unpacks, but an answer fails its checksum.
      {"damaged answers", [](HandIn& h) { h.answer = QByteArray(4000, 'a'); },
       [this] { ASSERT_TRUE(handintest::damageEntry(lastMade_, "1001_17/W1/a.docx")); }, "交卷文件解压失败！",
       MsgIcon::Exclamation, "错误"},
      {"traversal", [](HandIn& h) { h.exmNo = "../x"; }, nothing,
       "二次评分交卷文件生成失败，错误：考号“1001”或考试号“../x”不能用作文件名！", MsgIcon::None, ""},
      {"other candidate", [](HandIn& h) { h.name = "1002-17.dat"; }, nothing,
       "二次评分交卷文件生成失败，错误：考生1002没有考试记录！", MsgIcon::None, ""},
  };
  for (const Case& c : cases) {
    HandIn h;
    c.prepare(h);
    const QString file = make(h);
    // The workstation is changed after packing because make() needs the archiver itself. That way
    // a case hits the unpacking and not the making of its file.
    c.afterwards();
    s.ui.clear();
    handin::BuildSecondJudgeFile(file);
    EXPECT_EQ(s.ui.texts().join('|').toStdString(), c.message) << c.what;
    // boxes()[0] exists only if a box was shown, so a wrong number of boxes is left to the text
    // comparison above.
    if (s.ui.boxes().size() == 1) {
      EXPECT_EQ(s.ui.boxes()[0].icon, c.icon) << c.what;
      EXPECT_EQ(s.ui.boxes()[0].title, QString::fromUtf8(c.title)) << c.what;
    }
    EXPECT_TRUE(answersUntouched()) << c.what;
    EXPECT_FALSE(QFileInfo::exists(out())) << c.what;
    EXPECT_FALSE(s.ui.busy()) << c.what;
    if (&c == &cases[0]) {
      EXPECT_FALSE(QFileInfo::exists(twice()));  // refused before any change
    }

    // The next case uses the same Station, so the password, the archiver and the open exam are put
    // back before make() runs again.
    common::Settings::setValue("ArchivePassword", "wirtobalex471639");
    fixtures::installArchiver(s.app);
    s.app.open(s.app.questionDb()).execute("delete from stu_exm");
  }
}

// The settings' own text, not a refusal that names another cause.
TEST_F(SecondJudging, SettingsOthersCanReadAreReported) {
  // The file is made while the settings can still be read. The changed permissions then make
  // databasePassword() throw, and its text is collected here so that the expected message holds
  // the actual cause.
  const QString file = make(HandIn{});
  QFile::setPermissions(common::Settings::filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  QString why;
  try {
    common::Settings::databasePassword();
  } catch (const platform::RunError& e) {
    why = e.description();
  }
  ASSERT_FALSE(why.isEmpty());
  handin::BuildSecondJudgeFile(file);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("二次评分交卷文件生成失败！") + why});
  EXPECT_TRUE(answersUntouched());
  EXPECT_FALSE(QFileInfo::exists(twice()));
}

TEST_F(SecondJudging, RefusedCandidateKeepsThePreviousFile) {
  HandIn h;
  // The answer folder is still created, only without its document, so the copying succeeds and the
  // run ends in the judging.
  h.withAnswer = false;  // the stand-in cannot open the Word answer
  const QString file = make(h);
  testsupport::writeFile(out() + "/1001-16.dat", "previous run");
  handin::BuildSecondJudgeFile(file);
  ASSERT_EQ(s.ui.boxes().size(), 1);
  EXPECT_EQ(s.ui.boxes()[0].text, QStringLiteral("【Word】试题评分出错，请重新启动电脑后进入管理端手动交卷评分"));
  EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::Critical);
  // A run that gets through the judging replaces the previous file; a refused one must leave it in
  // place.
  EXPECT_EQ(entriesOf(out()), QStringList{"1001-16.dat"});
}

TEST_F(SecondJudging, FailuresAfterUnpackingAreReported) {
  struct Case {
    const char* what;
    bool answerFolderMissing, archiverMissing, twiceStuck;
    const char* message;
  };
  const Case cases[] = {
      {"answers not in the file", true, false, false, "二次评分交卷文件生成失败，错误：复制答题文件出错！"},
      {"no writer", false, true, false, "二次评分交卷文件生成失败，错误：备份答题数据出错！"},
      {"no writer, twice stuck", false, true, true, "二次评分交卷文件生成失败，错误：备份答题数据出错！清理文件出错！"},
      {"twice stuck", false, false, true, "二次评分交卷文件生成失败，错误：清理文件出错！"},
  };
  for (const Case& c : cases) {
    HandIn h;
    if (c.answerFolderMissing) h.folderExmNo = "16";
    const QString file = make(h);
    if (c.archiverMissing) QFile::remove(s.app.path("DAVU/rar.exe"));
    const QString stuck = twice() + "/question.mdb";
    QDir(twice()).removeRecursively();  // what a stuck run left
    if (c.twiceStuck) platform::shellfiles::setFaultHook([stuck](const QString& p) { return p == stuck; });
    s.ui.clear();
    handin::BuildSecondJudgeFile(file);
    EXPECT_EQ(s.ui.texts().join('|').toStdString(), c.message) << c.what;
    platform::shellfiles::setFaultHook(nullptr);
    fixtures::installArchiver(s.app, "DAVU/rar.exe");
  }
}

}  // namespace
