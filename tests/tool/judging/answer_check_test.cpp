#include "platform/current_error.h"
#include "tests/tool/judging/judging_fixture.h"
#include "tool/judgecommon/answer_files.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using judgingtest::Workstation;

const QString kYes = QStringLiteral("yes");
QString noFolder(const char* q) { return QStringLiteral("试题【%1】答题文件夹不存在").arg(q); }
QString noFile(const char* q) { return QStringLiteral("试题【%1】未找到答题文件").arg(q); }

struct Case {
  const char* name;
  int type;
  const char* key;
  std::vector<const char*> files;  // under CZKT; a name ending in "/" is a folder
  QString expected;
  bool noRoot = false;  // CZKT itself missing
};

TEST(AnswerCheck, TypeTable) {
  const Case cases[] = {
      {"21 whole key", 21, "W1\\sub", {"W1/sub/"}, kYes},
      {"21 missing", 21, "W1\\sub", {"W1/"}, noFolder("Q")},
      {"21 empty key is the root", 21, "", {}, kYes},
      {"21 empty key without the root", 21, "", {}, noFolder("Q"), true},
      {"22 doc found deep, other case", 22, "W1\\a.docx", {"w1/x/y/REPORT.DOCX"}, kYes},
      {"22 folder name in other case", 22, "w1\\a.docx", {"W1/a.txt"}, kYes},
      {"22 no accepted file", 22, "W1\\a.docx", {"W1/a.xls", "W1/readme"}, noFile("Q")},
      {"22 missing folder", 22, "W1\\a.docx", {}, noFolder("Q")},
      {"23 sheet", 23, "S1\\b.xlsx", {"S1/b.xlsx"}, kYes},
      {"23 a document is no sheet", 23, "S1\\b.xlsx", {"S1/b.doc"}, noFile("Q")},
      {"24 dbf", 24, "D1", {"D1/t.DBF"}, kYes},
      {"25 a plain file named net", 25, "whatever", {"net"}, kYes},
      {"25 missing", 25, "", {"OEKT/"}, noFolder("Q")},
      {"26", 26, "", {"oekt/"}, kYes},
      {"27 pptx", 27, "P1\\c.pptx", {"P1/c.pptx"}, kYes},
      {"28 any office file", 28, "M1\\x", {"M1/deep/er/sheet.xls"}, kYes},
      {"29", 29, "", {"FP/"}, kYes},
      {"30", 30, "", {}, noFolder("Q")},
      {"31", 31, "", {"flash/"}, kYes},
      {"32", 32, "", {"WZLR/"}, kYes},
      {"35", 35, "", {"WEBMAIL/"}, kYes},
      {"36", 36, "", {"IEKT/"}, kYes},
      {"37", 37, "", {"Access/"}, kYes},
      {"39", 39, "", {"media/"}, kYes},
      {"41", 41, "", {}, noFolder("Q")},
      {"a .. component leaves the root", 21, "..\\drive", {}, noFolder("Q")},
      {"untested 15", 15, "X", {}, kYes},
      {"untested 33", 33, "X", {}, kYes},
      {"untested 34", 34, "X", {}, kYes},
      {"untested 38", 38, "X", {}, kYes},
      {"untested 40", 40, "X", {}, kYes},
      {"untested 42", 42, "X", {}, kYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation w;
    w.exam("S", "E1");
    w.question({"Q", c.type, c.key, 5});
    w.result("S", "E1", {"Q", "", 5});
    if (c.noRoot) {
      ASSERT_TRUE(QDir(Module1::GetCzktRoot("0")).removeRecursively());
    }
    for (const char* f : c.files) {
      const QString name = QString::fromUtf8(f);
      if (name.endsWith('/')) QDir().mkpath(platform::joinPath(Module1::GetCzktRoot("0"), name));
      else w.answerFile(name);
    }
    EXPECT_EQ(judging::CheckOperationAnswers("S", "E1"), c.expected);
  }
}

TEST(AnswerCheck, OnlyTheFirstProblemAndOnlyOperationQuestions) {
  Workstation w;
  w.exam("S", "E1");
  w.question({"A1", 1, "A", 5});  // objective: never looked at
  w.question({"A2", 22, "W2\\x.doc", 5});
  w.question({"A3", 23, "W3\\y.xls", 5});
  for (const char* q : {"A1", "A2", "A3"}) w.result("S", "E1", {q, "", 5});
  w.result("S", "E1", {"ZZ", "", 5});  // no question: no test
  w.result("S", "E2", {"A2", "", 5});  // another exam
  EXPECT_EQ(judging::CheckOperationAnswers("S", "E1"), noFolder("A2"));
  w.answerFile("W2/readme");
  EXPECT_EQ(judging::CheckOperationAnswers("S", "E1"), noFile("A2"));
  w.answerFile("W2/x.doc");
  EXPECT_EQ(judging::CheckOperationAnswers("S", "E1"), noFolder("A3"));
  EXPECT_EQ(judging::CheckOperationAnswers("S", "nothing"), kYes);
}

TEST(AnswerCheck, ErrorsReachTheCaller) {
  Workstation w;
  w.exam("S", "E1");
  // An empty key gives no folder name to look for. That must come out as an exception and not as
  // the text about a missing folder.
  w.question({"A1", 22, "", 5});  // a document question without a key
  w.result("S", "E1", {"A1", "", 5});
  EXPECT_THROW(judging::CheckOperationAnswers("S", "E1"), platform::RunError);

  Workstation plainFile;
  plainFile.exam("S", "E1");
  plainFile.question({"A1", 22, "W1\\a.doc", 5});
  plainFile.result("S", "E1", {"A1", "", 5});
  // Type 25 accepts a plain file under the expected name, but here the folder has to be searched,
  // so a file in its place throws.
  plainFile.answerFile("W1");  // a file where the folder belongs
  EXPECT_THROW(judging::CheckOperationAnswers("S", "E1"), platform::RunError);
  // Called directly, checkFileExt throws for a missing folder, whereas CheckOperationAnswers
  // reports that state as a text.
  EXPECT_THROW(judging::checkFileExt(plainFile.app().root() + "/missing", "txt"), platform::RunError);
}

}  // namespace
