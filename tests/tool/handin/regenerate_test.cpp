#include "tool/handin/regenerate.h"
#include "common/settings.h"
#include "rejudge_station.h"
#include "tool/handin/hand_in_build.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace rejudgetest;

namespace {

const QString kCaption = QStringLiteral("重新生成考生[1001]手动交卷文件");
const QString kSuccess = QStringLiteral("手动交卷文件生成成功,开始交卷！");

TEST(RegenerateBrowse, PutsTheTrimmedChoiceIntoTheBox) {
  struct Case {
    const char* chosen;
    const char* box;
  };
  const Case cases[] = {{" /home/staff/1001-17.dat ", "/home/staff/1001-17.dat"}, {"", ""}, {"a b.dat", "a b.dat"}};
  for (const Case& c : cases) {
    QString filter;
    const QString box = handin::Command4_Click([&](const QString& f) {
      filter = f;
      return QString::fromUtf8(c.chosen);
    });
    EXPECT_EQ(box, QString::fromUtf8(c.box));
    EXPECT_EQ(filter, QStringLiteral("交卷备份文件(*.dat)"));
  }
}

// Each test gets its own Station in the layout of its parameter, so no database or work folder
// carries over from one test to the next.
class Regenerate : public ::testing::TestWithParam<Layout> {
protected:
  Station s{GetParam()};
  QString live() const { return s.app.questionDb(); }
  QString databak() const { return s.app.path("databak"); }
  // An objective question and an operation question whose answer is there.
  void candidate() {
    // The newest attempt names the file. Template judging takes the first attempt, so the
    // platform candidate has one only.
    if (GetParam() == Layout::Item) s.exam(live(), "1001", "16");
    // Passing false leaves exm_endtime NULL. Attempt 17 is packed all the same, even where the
    // finished attempt 16 stands beside it.
    s.exam(live(), "1001", "17", false);
    // The key "A" and the answer "a" differ in case and still earn the 5 points. Q2 has a NULL
    // answer, since its work is the file W1/a.docx written on the next step.
    s.items(live(), "1001", "17", {{"Q1", 1, "A", 5, "a"}, {"Q2", 22, "W1\\a.docx", 10}});
    s.answerFile("W1/a.docx", "first");
  }
};

TEST_P(Regenerate, EmptyCaptionDoesNothing) {
  candidate();
  EXPECT_EQ(handin::Label7_Click("", "1001"), std::nullopt);
  EXPECT_TRUE(s.ui.events().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(s.workFolder()));
  // Both scores still being NULL shows that the empty caption is turned away before judging, not
  // just before packing.
  EXPECT_EQ(s.scores(live(), "1001"), (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
}

TEST_P(Regenerate, JudgesPacksAndStoresInDatabak) {
  candidate();
  // This file has to be gone from the exact listing of the work folder below, which shows that a
  // run clears the folder before it packs.
  testsupport::writeFile(s.workFolder() + "/left-over.txt", "old");
  const QString file = databak() + "/1001-17.dat";

  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), file);
  EXPECT_EQ(s.ui.texts(), QStringList{kSuccess});
  EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::None);
  EXPECT_EQ(s.ui.boxes()[0].title, "");
  EXPECT_EQ(s.ui.shownFolders(), QStringList{databak()});
  EXPECT_EQ(entriesOf(s.workFolder()), (QStringList{"1001-17.dat", "1001_17", "question.mdb"}));
  EXPECT_EQ(entriesOf(databak()), QStringList{"1001-17.dat"});

  const auto judged = s.scores(live(), "1001");
  EXPECT_EQ(judged, (std::vector<std::optional<double>>{5, 10}));
  const QString opened = s.unpack(file, "1001");
  // The database inside the archive holds the same 5 and 10 as the live one, so the scores must be
  // written before the database is copied. Packing first would store NULL scores.
  EXPECT_EQ(s.scores(opened + "/question.mdb", "1001"), judged);
  EXPECT_EQ(testsupport::readFile(opened + "/1001_17/W1/a.docx"), QByteArray("first"));

  // A rerun replaces the file.
  s.answerFile("W1/a.docx", "second");
  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), file);
  EXPECT_EQ(entriesOf(databak()), QStringList{"1001-17.dat"});
  EXPECT_EQ(testsupport::readFile(s.unpack(file, "1001") + "/1001_17/W1/a.docx"), QByteArray("second"));
}

// Answer files whose names have Chinese characters and blanks, a large one among them, come back
// from the regenerated file byte for byte under their own names.
TEST_P(Regenerate, AnswerNamesWithChineseCharactersAndBlanks) {
  candidate();
  QByteArray large(6 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  const QList<std::pair<QString, QByteArray>> files = {
      {QStringLiteral("W1/我的 文档.docx"), "mine"},
      {QStringLiteral("第 2 题/子 目录/ 前后有空格 .txt"), "blanks"},
      {QStringLiteral("W1/大文件.bin"), large},
  };
  for (const auto& [name, content] : files) s.answerFile(name, content);
  const QString file = databak() + "/1001-17.dat";
  ASSERT_EQ(handin::Label7_Click(kCaption, "1001"), file) << s.ui.texts().join('|').toStdString();
  const QString opened = s.unpack(file, "1001");
  for (const auto& [name, content] : files)
    EXPECT_TRUE(testsupport::readFile(opened + "/1001_17/" + name) == content) << name.toStdString();
  EXPECT_EQ(testsupport::readFile(opened + "/1001_17/W1/a.docx"), QByteArray("first"));
}

// Folders an installation made links on purpose: the answer folder (on another disk, say), the
// work folder and databak. Each is followed; the link stays a link.
TEST_P(Regenerate, FoldersThatAreLinksAreFollowed) {
  for (const QString& folder : {s.answers(), s.workFolder(), databak()}) {
    SCOPED_TRACE(folder.toStdString());
    s.ui.clear();
    QDir(databak()).removeRecursively();
    QDir(s.workFolder()).removeRecursively();
    candidate();
    const QString real = s.app.root() + "/elsewhere/" + QFileInfo(folder).fileName();
    QDir(real).removeRecursively();
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(real).path());
    ASSERT_TRUE(QDir().rename(folder, real));
    ASSERT_TRUE(QFile::link(real, folder));

    const QString file = databak() + "/1001-17.dat";
    EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), file);
    EXPECT_EQ(s.ui.texts(), QStringList{kSuccess});
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(testsupport::readFile(s.unpack(file, "1001") + "/1001_17/W1/a.docx"), QByteArray("first"));
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(real, folder));
  }
}

// A password the archiver would not take as one is refused before anything is judged.
TEST_P(Regenerate, UnusablePasswordIsRefusedFirst) {
  candidate();
  common::Settings::setValue("ArchivePassword", "-");
  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), std::nullopt);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("压缩密码不能是“-”")});
  EXPECT_EQ(s.ui.boxes()[0].title, QStringLiteral("错误"));
  EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::Exclamation);
  EXPECT_EQ(s.scores(live(), "1001"), (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(QFileInfo::exists(databak() + "/1001-17.dat"));
}

// The archive it left is complete, but the writer said it failed.
TEST_P(Regenerate, FailedWriterMakesNoHandInFile) {
  candidate();
  fixtures::installRecordingArchiver(s.app, GetParam() == Layout::Platform ? "redu/rar.exe" : "DAVU/rar.exe",
                                     s.app.path("archiver.log"), "exit 1");
  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), std::nullopt);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("交卷文件生成失败，错误：备份答题数据出错！")});
  EXPECT_TRUE(QFileInfo::exists(s.workFolder() + "/1001-17.dat"));
  EXPECT_FALSE(QFileInfo::exists(databak() + "/1001-17.dat"));
}

TEST_P(Regenerate, MissingAnswerFolder) {
  s.exam(live(), "1001", "17");
  s.items(live(), "1001", "17", {{"Q1", 1, "A", 5, "a"}});
  // Station creates this folder in its constructor, so it has to be removed here. The only
  // question is objective and needs no answer file, which lets judging pass and leaves the copy
  // step as the one that fails.
  QDir(s.answers()).removeRecursively();
  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), std::nullopt);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("交卷文件生成失败，错误：复制答题文件出错！")});
  EXPECT_FALSE(QFileInfo::exists(databak()));
}

TEST_P(Regenerate, LiveDatabaseMissing) {
  QFile::remove(live());
  EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), std::nullopt);
  ASSERT_EQ(s.ui.texts().size(), 1);
  EXPECT_TRUE(s.ui.texts()[0].startsWith(QStringLiteral("手动交卷文件生成失败！找不到数据库文件")))
      << s.ui.texts()[0].toStdString();
}

// The lambda names the instances by layout, as in Layouts/Regenerate.MissingAnswerFolder/Item,
// instead of by index.
INSTANTIATE_TEST_SUITE_P(Layouts, Regenerate, ::testing::Values(Layout::Item, Layout::Platform),
                         [](const auto& info) { return info.param == Layout::Item ? "Item" : "Platform"; });

TEST(RegenerateNames, ThoseThatCannotNameFilesAreRefused) {
  struct Case {
    Layout layout;
    const char* exmNo;
    const char* message;
  };
  const Case cases[] = {
      {Layout::Platform, nullptr, "交卷文件生成失败，错误：考生1001没有考试记录！"},
      // The item layout's judging fails first: it needs the exam's version row.
      {Layout::Item, nullptr, "评分过程出错，请重新生成！"},
      {Layout::Platform, "/../..", "交卷文件生成失败，错误：考号“1001”或考试号“/../..”不能用作文件名！"},
      {Layout::Item, "/../..", "交卷文件生成失败，错误：考号“1001”或考试号“/../..”不能用作文件名！"},
      {Layout::Item, "", "交卷文件生成失败，错误：考号“1001”或考试号“”不能用作文件名！"},
  };
  for (const Case& c : cases) {
    Station s{c.layout};
    if (c.exmNo) s.exam(s.app.questionDb(), "1001", QString::fromUtf8(c.exmNo));
    testsupport::writeFile(s.workFolder() + "/kept.txt", "kept");
    EXPECT_EQ(handin::Label7_Click(kCaption, "1001"), std::nullopt) << c.message;
    EXPECT_EQ(s.ui.texts().join('|').toStdString(), c.message);
    EXPECT_EQ(entriesOf(s.workFolder()), QStringList{"kept.txt"});
    EXPECT_TRUE(QFileInfo(s.app.questionDb()).isFile());
  }
}

TEST(RegeneratePlatform, FailedJudgingEndsSilently) {
  Station s{Layout::Platform};
  s.exam(s.app.questionDb(), "1001", "17");
  s.items(s.app.questionDb(), "1001", "17", {{"Q1", 6, "x", 5, "x"}});  // fill-in without a template row
  // Called directly, without the caption click. One message appears, no second one about the
  // hand-in file follows, and the work folder is not even created, so judging comes before any
  // file work.
  EXPECT_EQ(handin::GenHandInFilePlatform("1001"), std::nullopt);
  EXPECT_EQ(s.ui.texts(), QStringList{QStringLiteral("评分过程出错，请重新生成！")});
  EXPECT_FALSE(QFileInfo::exists(s.workFolder()));
}

TEST(RegenerateItem, RefusesOperationAnswersNotJudged) {
  struct Case {
    std::vector<int> missing;
    const char* names;
  };
  const Case cases[] = {{{22, 23}, "Word,Excel"}, {{23, 22}, "Excel,Word"}, {{22, 22}, "Word,Word"}};
  for (const Case& c : cases) {
    Station s{Layout::Item};
    s.exam(s.app.questionDb(), "1001", "17");
    std::vector<Item> items{{"Q0", 22, "W0\\a.docx", 10}};  // answered: not listed
    const char* numbers[] = {"Q1", "Q2"};
    for (size_t i = 0; i < c.missing.size(); ++i) items.push_back({numbers[i], c.missing[i], "X9\\a.doc", 10});
    s.items(s.app.questionDb(), "1001", "17", items);
    s.answerFile("W0/a.docx");
    EXPECT_EQ(handin::GenHandInFileItem("1001"), std::nullopt);
    ASSERT_EQ(s.ui.boxes().size(), 1) << c.names;
    EXPECT_EQ(s.ui.boxes()[0].text, QStringLiteral("【") + c.names +
                                        QStringLiteral("】试题评分出错，请重新启动电脑后进入管理端手动交卷评分"));
    EXPECT_EQ(s.ui.boxes()[0].icon, platform::MsgIcon::Critical);
    EXPECT_EQ(s.ui.boxes()[0].title, "");
    EXPECT_FALSE(QFileInfo::exists(s.workFolder()));
  }
}

TEST(UnjudgedOperationTypes, WhichRowsCount) {
  struct Case {
    int type;
    const char* answer;
    std::optional<double> points;
    const char* exmNo;
    bool listed;
  };
  const Case cases[] = {
      {22, nullptr, 1, "17", true},
      {22, "", 1, "17", true},
      {22, " ", 1, "17", true},
      {22, "文档解析失败", 1, "17", true},
      {22, "无法创建对象", 1, "17", true},
      {22, "无法打开文件", 1, "17", true},
      {22, "评分完成", std::nullopt, "17", true},
      {22, "评分完成", 0, "17", false},
      {22, "  ", 1, "17", false},
      {20, "", 1, "17", false},
      {21, nullptr, 1, "16", false},
  };
  fixtures::App app;
  app.add({"qtype", {"type_id", "type_name"}, {{20, "T20"}, {21, "T21"}, {22, "T22"}}});
  fixtures::Rows questions{"question", {"qst_no", "qst_type"}, {}};
  fixtures::Rows results{"result", {"stu_no", "exm_no", "qst_no", "rst_asw", "rst_pnt"}, {}};
  QStringList expected;
  int n = 0;
  for (const Case& c : cases) {
    const QString qst = QStringLiteral("Q%1").arg(++n, 2, 10, QLatin1Char('0'));
    questions.values.push_back({qst, c.type});
    results.values.push_back(
        {"1001", c.exmNo, qst, c.answer ? Value(c.answer) : Value(), c.points ? Value(*c.points) : Value()});
    if (c.listed) expected << QStringLiteral("T%1").arg(c.type);
  }
  app.add(questions);
  app.add(results);
  auto db = app.open(app.questionDb());
  EXPECT_EQ(handin::UnjudgedOperationTypes(db, {"1001", "17"}), expected);
}

}  // namespace
