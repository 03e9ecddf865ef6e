// Tab 5: a candidate's starting answer material, from the stored files (item layout) or the exam
// material folders (platform layout).
#include "tool/workstation/answer_material.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using platform::MsgIcon;
using platform::MsgResult;
using platform::db::Value;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The number is part of the text, so this matches only runs for candidate 1001.
const QString kConfirm = QStringLiteral("真的要为考生1001重新生成原始素材吗？");
const QString kDone = QStringLiteral("答题文件夹生成成功！");

// Candidate 1001 met operation questions Q21 (in two attempts) and Q22, and the choice question
// Q3; the stored files of each.
struct ItemFixture {
  fixtures::App app;
  testsupport::ScriptedUi ui;
  ItemFixture() {
    // Q22 has no folder name, yet its file is expected all the same: in this layout the material
    // comes from the stored files, not from qst_dir.
    app.add({"question", {"qst_no", "qst_type", "qst_dir"}, {{"Q21", 21, "d21"}, {"Q22", 25, ""}, {"Q3", 3, "d3"}}});
    // Q21 stands under both E1 and E2 for the same candidate, so a run meets it twice. The row of
    // 1002 belongs to someone else.
    app.add({"result",
             {"stu_no", "qst_no", "exm_no"},
             {{"1001", "Q21", "E1"},
              {"1001", "Q3", "E1"},
              {"1001", "Q22", "E1"},
              {"1001", "Q21", "E2"},
              {"1002", "Q21", "E1"}}});
    // The row with file_type 0 has no content and names the folder that q22/b.txt lies in. The
    // file of Q3 is stored like the others, so only the question's type can keep it out.
    app.add(app.fileDataDb(), {"FileConTentS",
                               {"qst_no", "filepath", "file_type", "FileContent"},
                               {{"Q21", "q21/a.txt", 1, Value::blob("a")},
                                {"Q22", "q22", 0, Value()},
                                {"Q22", "q22/b.txt", 1, Value::blob("b")},
                                {"Q3", "q3.txt", 1, Value::blob("never")}}});
  }
};

}  // namespace

TEST(AnswerMaterial, ItemLayoutWritesIntoTheCandidateFolder) {
  ItemFixture f;
  const QString target = f.app.mkdir("chosen");
  // Lies beside the candidate's folder, in a target that staff chose, and has to survive. Only the
  // subfolder 1001 is emptied.
  writeFile(target + "/keep.txt", "staff file");
  writeFile(target + "/1001/stale.txt", "old material");
  // The answer is queued before the call, which asks its question while it runs.
  f.ui.answer(MsgResult::Yes);
  workstation::GenerateAnswerMaterial("1001", target);
  EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, kDone}));
  EXPECT_EQ(f.ui.boxes()[0].title, "确认");
  EXPECT_EQ(f.ui.boxes()[0].buttons, platform::MsgButtons::YesNo);
  EXPECT_EQ(f.ui.boxes()[0].defaultButton, 1);
  EXPECT_EQ(f.ui.boxes()[1].title, "成功");
  // The folder shown at the end is the chosen one, not the candidate's subfolder in it.
  EXPECT_EQ(f.ui.shownFolders(), QStringList{target});
  EXPECT_EQ(readFile(target + "/keep.txt"), "staff file");
  EXPECT_FALSE(QFileInfo::exists(target + "/1001/stale.txt"));
  EXPECT_EQ(readFile(target + "/1001/q21/a.txt"), "a");
  EXPECT_EQ(readFile(target + "/1001/q22/b.txt"), "b");
  // Q3 is among the candidate's results, but a choice question brings no material.
  EXPECT_FALSE(QFileInfo::exists(target + "/1001/q3.txt"));
  EXPECT_FALSE(platform::err().isSet());
}

TEST(AnswerMaterial, ItemLayoutWithoutTargetUsesTmp) {
  ItemFixture f;
  // With no target the whole of tmp is emptied, so a file directly under it goes too. In a chosen
  // folder the same file would stay.
  writeFile(f.app.path("tmp/leftover.dat"), "x");
  f.ui.answer(MsgResult::Yes);
  workstation::GenerateAnswerMaterial("1001", "");
  EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, kDone}));
  EXPECT_EQ(f.ui.shownFolders(), QStringList{f.app.path("tmp")});
  EXPECT_FALSE(QFileInfo::exists(f.app.path("tmp/leftover.dat")));
  EXPECT_EQ(readFile(f.app.path("tmp/1001/q21/a.txt")), "a");
}

TEST(AnswerMaterial, ItemLayoutRefusesOrStops) {
  const QString ask = QStringLiteral("请输入要生成原始答题素材的考号");
  struct Case {
    const char* name;
    QString stuNo;
    MsgResult answer;
    QStringList texts;
  };
  // The number becomes a folder name under the target, so path separators and a leading dash are
  // refused like an empty number. These rows end before the confirmation is asked; the last one
  // ends at it.
  const Case cases[] = {
      {"empty", "", MsgResult::Yes, {ask}},         {"blanks only", "   ", MsgResult::Yes, {ask}},
      {"a path", "../1001", MsgResult::Yes, {ask}}, {"a subfolder", "a\\b", MsgResult::Yes, {ask}},
      {"an option", "-r", MsgResult::Yes, {ask}},   {"answered No", "1001", MsgResult::No, {kConfirm}},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the texts and the queued answer of one row out of the next.
    ItemFixture f;
    const QString target = f.app.mkdir("chosen");
    writeFile(target + "/keep.txt", "staff file");
    // Yes is queued for the refused numbers as well. If one of them got through, the run would go
    // on to write, and the folder check below would show it.
    f.ui.answer(c.answer);
    workstation::GenerateAnswerMaterial(c.stuNo, target);
    EXPECT_EQ(f.ui.texts(), c.texts) << c.name;
    // The full listing is compared, hidden entries aside, so a newly made candidate folder fails
    // the test just as a lost keep.txt does.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"}) << c.name;
    EXPECT_TRUE(f.ui.shownFolders().isEmpty());
  }
}

TEST(AnswerMaterial, ItemLayoutFailures) {
  {
    // Blanks around the number: the question shows it trimmed, the folder keeps the leading ones.
    ItemFixture f;
    // This folder does not exist yet; the run has to create it together with the candidate's
    // folder.
    const QString target = f.app.path("new");
    f.ui.answer(MsgResult::Yes);
    workstation::GenerateAnswerMaterial(" 1001 ", target);
    // value(0) gives an empty string for an empty list, so a run without any box fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(f.ui.texts().value(0), kConfirm);
    EXPECT_TRUE(QFileInfo(target + "/ 1001").isDir());
  }
  {
    // One question's file cannot be written: the others are, and the error box follows.
    ItemFixture f;
    // Adds a third file to the fixture's two operation files. From target/1001 the path climbs two
    // levels and would end beside the target, so it is refused as an access error.
    f.app.add(f.app.fileDataDb(), {"FileConTentS",
                                   {"qst_no", "filepath", "file_type", "FileContent"},
                                   {{"Q21", "../../escape.txt", 1, Value::blob("x")}}});
    const QString target = f.app.mkdir("chosen");
    f.ui.answer(MsgResult::Yes);
    workstation::GenerateAnswerMaterial("1001", target);
    EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, "答题文件夹生成出错:[Path/File access error]"}));
    EXPECT_EQ(f.ui.boxes()[1].title, "错误");
    EXPECT_EQ(readFile(target + "/1001/q22/b.txt"), "b");
    // The folder is shown only after a run without errors, even though part of the material was
    // written.
    EXPECT_TRUE(f.ui.shownFolders().isEmpty());
    // The error was told in the box and must not stay set for whatever runs next.
    EXPECT_FALSE(platform::err().isSet());
  }
  {
    // The target is a file: nothing can be made.
    ItemFixture f;
    // A folder 1001 cannot exist below a plain file, so the run stops at emptying it, with a
    // message and a title of its own.
    const QString target = f.app.write("afile", "x");
    f.ui.answer(MsgResult::Yes);
    workstation::GenerateAnswerMaterial("1001", target);
    EXPECT_EQ(f.ui.texts(), (QStringList{kConfirm, "清理文件夹出错"}));
    EXPECT_EQ(f.ui.boxes()[1].title, "答题文件生成");
  }
  {
    // No candidate database: the error box, and nothing is emptied.
    ItemFixture f;
    // The questions are read before tmp is emptied, so a failure to read them leaves the old
    // content where it was.
    QFile::remove(f.app.questionDb());
    writeFile(f.app.path("tmp/leftover.dat"), "x");
    f.ui.answer(MsgResult::Yes);
    workstation::GenerateAnswerMaterial("1001", "");
    // The next line indexes the second text, so a shorter list has to end the test here.
    ASSERT_EQ(f.ui.texts().size(), 2);
    // Only the fixed beginning is compared; the text in the brackets depends on the database
    // error.
    EXPECT_TRUE(f.ui.texts()[1].startsWith("答题文件夹生成出错:[")) << f.ui.texts()[1].toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.app.path("tmp/leftover.dat")));
  }
}

namespace {

// Candidate 1001's open attempt of type 2 is E2; the exam material folders on disk.
struct PlatformFixture {
  fixtures::App app{fixtures::Layout::Platform};
  testsupport::ScriptedUi ui;
  PlatformFixture() {
    // E1 and E2 are both open attempts of type 2, and E2 is the one that counts. E0 has an end
    // time and E3 is of another type. Choosing E1 would copy nothing, since its only result, Q24,
    // has no question row.
    app.add({"stu_exm",
             {"stu_no", "exm_no", "exm_type", "exm_endtime"},
             {{"1001", "E1", 2, Value()},
              {"1001", "E0", 2, "2026/12/21 09:00:00"},
              {"1001", "E2", 2, Value()},
              {"1001", "E3", 1, Value()}}});
    // The blanks around dir22 must be trimmed before the folder is looked up, and a name of blanks
    // only means there is nothing to copy. Q22 is stored ahead of Q21 so that the order of the
    // rows cannot pass for the order of the numbers.
    app.add({"question",
             {"qst_no", "qst_type", "qst_dir"},
             {{"Q22", 22, " dir22 "}, {"Q21", 21, "dir21"}, {"Q23", 23, "  "}, {"Q3", 3, "dir3"}}});
    app.add({"result",
             {"stu_no", "qst_no", "exm_no"},
             {{"1001", "Q21", "E2"},
              {"1001", "Q22", "E2"},
              {"1001", "Q23", "E2"},
              {"1001", "Q3", "E2"},
              {"1001", "Q24", "E1"}}});
    // same.txt lies in two question folders, so its final content tells which folder was copied
    // last.
    app.write("redu/test1/data/exam/dir21/same.txt", "from 21");
    app.write("redu/test1/data/exam/dir21/sub/only21.txt", "21");
    app.write("redu/test1/data/exam/dir22/same.txt", "from 22");
    app.write("redu/test1/data/exam/dir3/choice.txt", "3");
  }
};

}  // namespace

TEST(AnswerMaterial, PlatformLayoutMergesTheFolders) {
  PlatformFixture f;
  const QString target = f.app.path("out");
  // No answer is queued: this layout asks for no confirmation, and its closing box is the only
  // one.
  workstation::GenerateAnswerMaterial("1001", target);
  EXPECT_EQ(f.ui.texts(), QStringList{"生成成功！"});
  EXPECT_EQ(f.ui.boxes()[0].title, "成功");
  EXPECT_EQ(f.ui.shownFolders(), QStringList{target});
  // The folders are merged in the order of the question numbers, so the file of Q22 replaces the
  // one of Q21.
  EXPECT_EQ(readFile(target + "/same.txt"), "from 22");
  EXPECT_EQ(readFile(target + "/sub/only21.txt"), "21");
  EXPECT_FALSE(QFileInfo::exists(target + "/choice.txt"));
  // Another candidate in that attempt has no results: nothing to copy, and success all the same.
  PlatformFixture g;
  workstation::GenerateAnswerMaterial("1002", g.app.path("out2"));
  EXPECT_EQ(g.ui.texts(), QStringList{"生成成功！"});
  // The target is not even created when there is nothing to copy.
  EXPECT_FALSE(QFileInfo::exists(g.app.path("out2")));
}

TEST(AnswerMaterial, PlatformLayoutFailures) {
  {
    // A question folder that is missing, then one that would leave the material folder.
    for (const char* dir : {"missing", "../../../outside"}) {
      // Each folder name gets its own fixture, since a run that failed halfway could leave files
      // in out.
      PlatformFixture f;
      // Q20 is added last but has the lowest number, so its folder is the first to be copied.
      f.app.add({"question", {"qst_no", "qst_type", "qst_dir"}, {{"Q20", 24, dir}}});
      f.app.add({"result", {"stu_no", "qst_no", "exm_no"}, {{"1001", "Q20", "E2"}}});
      workstation::GenerateAnswerMaterial("1001", f.app.path("out"));
      // The failed copy tells of itself first, then the run ends with the error box.
      EXPECT_EQ(f.ui.texts(), (QStringList{"生成过程出错，请重新开始！", "生成出错:[文件复制API错]"})) << dir;
      EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::None);
      EXPECT_EQ(f.ui.boxes()[1].icon, MsgIcon::Critical);
      // The first failure ends the run, unlike in the item layout, where the remaining files are
      // still written.
      EXPECT_FALSE(QFileInfo::exists(f.app.path("out/same.txt"))) << dir;  // Q20 comes first
      EXPECT_TRUE(f.ui.shownFolders().isEmpty());
    }
  }
  {
    // No unfinished attempt of type 2: nothing is copied.
    PlatformFixture f;
    // There is no where clause, so every attempt gets an end time and none is left to choose.
    f.app.open(f.app.questionDb()).execute("update stu_exm set exm_endtime = '2026/12/21 10:00:00'");
    workstation::GenerateAnswerMaterial("1001", f.app.path("out"));
    ASSERT_EQ(f.ui.texts().size(), 1);
    EXPECT_TRUE(f.ui.texts()[0].startsWith("生成出错:[")) << f.ui.texts()[0].toStdString();
    // The brackets must hold some error text, whatever its wording.
    EXPECT_NE(f.ui.texts()[0], "生成出错:[]");
    EXPECT_FALSE(QFileInfo::exists(f.app.path("out")));
    EXPECT_FALSE(platform::err().isSet());
  }
}
